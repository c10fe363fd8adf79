// The driver: reads the whole input, computes the output, then replaces the
// output file; the one place where errors become a message and a status.
#include "run.h"

#include <csignal>
#include <cstring>
#include <new>
#include <ostream>
#include <sstream>

#include "engine.h"
#include "error.h"
#include "files.h"
#include "osztalyok.h"

namespace natjoin {

namespace {

constexpr const char* kUsage = "usage: natjoin INPUT OUTPUT\n";

constexpr const char* kHelp = R"(usage: natjoin INPUT OUTPUT

natjoin reads tables and a join expression from the text file INPUT and
writes to OUTPUT the expression, the tables in a normalised form, and the
natural join of the named tables as a table named "result": its columns are
the union of the tables' columns by name, in name order, and its rows are
sorted and without duplicates. OUTPUT is replaced only when the run succeeds.

Input format: the first line names the tables to join; then come the tables,
separated by empty lines, each a schema line and one line per row. Values are
separated by commas; a value in single quotes orders as text, any other value
as a number, and a quoted value comes after numbers of zero or less and
before positive ones.

  join(Emp, Dept)

  Emp(id int, name char(10), dept int)
  10, 'Bob', 1
  7, 'Ann', 2

  Dept(dept int, title char(8))
  1, 'Sales'

Exit status: 0 success, 1 unreadable or malformed input or unwritable output
(with a message on stderr), 2 wrong usage.

Options (alone): -h, --help  show this help;  --version  show the version.
See natjoin(1) for the details.
)";

}  // namespace

std::string reference_output(std::string_view input, const std::string& source_name) {
  LineReader reader(input, source_name);
  Join_kifejezes expression = read_join_line(reader);
  Adatbazis database(reader);
  std::ostringstream out;
  out << expression << "\n\n" << database << '\n' << *RelaciosAlgebra().Kiertekel(expression, database);
  return out.str();
}

int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    out << kHelp;
    return kExitSuccess;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    out << "natjoin " << NATJOIN_VERSION << '\n';
    return kExitSuccess;
  }
  if (argc < 3) {
    err << kUsage;
    return kExitUsage;
  }
  // Write failures are reported as errors, never as a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    const std::string input_path = argv[1];
    BulkVector<char> input = read_whole_file(input_path);
    Evaluation evaluation = evaluate(std::string_view(input.data(), input.size()), input_path);
    OutputFile file(argv[2]);
    write_output(evaluation, [&](std::string_view piece) { file.write(piece); });
    file.commit();
    return kExitSuccess;
  } catch (const Error& e) {
    err << "natjoin: error: " << e.what() << '\n' << e.context();
  } catch (const std::bad_alloc&) {
    err << "natjoin: error: out of memory\n";
  } catch (const std::exception& e) {
    err << "natjoin: error: " << e.what() << '\n';
  }
  return kExitFailure;
}

}  // namespace natjoin
