// The driver: reads the whole input, computes the output, then replaces the
// output file; the one place where errors become a message and a status.
#include "run.h"

#include <new>
#include <ostream>
#include <sstream>

#include "error.h"
#include "engine.h"
#include "files.h"
#include "osztalyok.h"

namespace natjoin {

namespace {

constexpr const char* kUsage = "usage: natjoin INPUT OUTPUT\n";

}  // namespace

std::string reference_output(std::string_view input, const std::string& source_name) {
  LineReader reader(input, source_name);
  Join_kifejezes expression = read_join_line(reader);
  Adatbazis database(reader);
  std::ostringstream out;
  out << expression << "\n\n" << database << '\n' << *RelaciosAlgebra().Kiertekel(expression, database);
  return out.str();
}

int run(int argc, const char* const* argv, std::ostream& /*out*/, std::ostream& err) {
  if (argc < 3) {
    err << kUsage;
    return kExitUsage;
  }
  try {
    const std::string input_path = argv[1];
    BulkVector<char> input = read_whole_file(input_path);
    Evaluation evaluation = evaluate(std::string_view(input.data(), input.size()), input_path);
    OutputFile file(argv[2]);
    write_output(evaluation, [&](std::string_view piece) { file.write(piece); });
    file.commit();
    return kExitSuccess;
  } catch (const Error& e) {
    err << "natjoin: error: " << e.what() << '\n';
  } catch (const std::bad_alloc&) {
    err << "natjoin: error: out of memory\n";
  } catch (const std::exception& e) {
    err << "natjoin: error: " << e.what() << '\n';
  }
  return kExitFailure;
}

}  // namespace natjoin
