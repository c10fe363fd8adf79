// The driver: reads the command line, then runs the stages in order (read the
// input, parse it, evaluate the join, write the output, put it in place); the
// one place where errors become a message and a status, and where the
// warnings are shown from.
#include "run.h"

#include <csignal>
#include <cstring>
#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "evaluate.h"
#include "heap.h"
#include "input_file.h"
#include "output_file.h"
#include "parse.h"
#include "warnings.h"
#include "write.h"

namespace natjoin {

namespace {

// Laid out as GNU tools lay out theirs: usage line, what it does, the
// options one per line, then the environment and the exit statuses, so that
// a user who knows `sort --help` finds each thing where they look for it.
constexpr const char* kHelp = R"(Usage: natjoin [OPTION]... INPUT [OUTPUT]
Write to OUTPUT the natural join of the tables in the text file INPUT: the
join line and the tables in a tidy form, then the join as a table named
"result", its columns in name order and its rows sorted, without duplicates.

With no OUTPUT, or when OUTPUT is -, write to standard output; when INPUT is
-, read standard input. A file named - is ./-. OUTPUT is replaced only when
the whole run succeeds, flushed to disk, keeping its owner, group,
permissions, ACL and extended attributes; a file with other hard links is
replaced, so the other names keep the old text. /dev/stdout, other open
descriptors (/dev/fd/N) and a file already open for writing are written in
place, at their position (">>" appends).

  -h, --help     display this help and exit
      --version  output version information and exit
      --         end the options; every later argument is a path

Input format: the first line names the tables to join; then come the tables,
separated by empty lines, each a schema line and one line per row. A column
is a name and a type, int or char(N). Values are separated by commas; a value
in single quotes orders as text, any other value as a whole number, and a
quoted value comes after negative numbers and before numbers of 0 or more.

  join(Emp, Dept)

  Emp(id int, name char(10), dept int)
  10, 'Bob', 1
  7, 'Ann', 2

  Dept(dept int, title char(8))
  1, 'Sales'

A type other than int that is shorter than five characters, such as INT, is
an error; a longer one, such as INTEGER or varchar(20), is read as a
character type, with a warning. Other likely slips (text left unquoted, rows
merged because 07 and 7 are one number, a comma between quotes, a row longer
or shorter than its table, a table with no empty line before it, a join name
without a table) are warned about on stderr, at the line at fault.

Environment:
  NATJOIN_THREADS=N  use N threads (default: one per core)

Exit status:
  0    success (warnings may have been shown)
  1    unreadable or malformed input, or unwritable output; one message
  2    wrong usage: a missing operand or an unknown option
  141  the reader of the output went away (as if ended by SIGPIPE)

Full documentation: man natjoin
)";

// Prints a usage error and returns its status.
int usage_error(std::ostream& err, const std::string& what) {
  err << "natjoin: error: " << what << "\nTry 'natjoin --help' for more information.\n";
  return kExitUsage;
}

// Prints the help or the version, and returns the status: a failure when the
// text could not be written (a full disk, a closed standard output).
int print_text(std::ostream& out, std::ostream& err, std::string_view text) {
  out << text << std::flush;
  if (out) return kExitSuccess;
  err << "natjoin: error: cannot write to standard output\n";
  return kExitFailure;
}

}  // namespace

int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  Warnings warnings([&](std::string_view text) { err << text << std::flush; });
  // Options may stand anywhere before "--"; "-" alone is a path.
  std::vector<std::string> operands;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (options && argument == "--") {
      options = false;
    } else if (!options || argument.size() < 2 || argument[0] != '-') {
      operands.push_back(argument);
    } else if (argument == "--help" || argument == "-h") {
      return print_text(out, err, kHelp);
    } else if (argument == "--version") {
      return print_text(out, err, std::string("natjoin ") + NATJOIN_VERSION + '\n');
    } else {
      return usage_error(err, "unknown option " + quoted(argument));
    }
  }
  if (operands.empty()) return usage_error(err, "missing INPUT operand");
  // Without OUTPUT the join goes to standard output, as sort and join send
  // theirs, so that `natjoin in.txt | less` works.
  const std::string output_path = operands.size() > 1 ? operands[1] : "-";
  for (size_t i = 2; i < operands.size(); ++i) {
    warnings.warn(Slip::extra_operand, 0,
                  "extra operand " + quoted(operands[i]) + " is ignored; the output goes to " + quoted(operands[1]));
  }
  configure_heap();
  // Write failures are reported as errors, never as a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    const std::string& input_path = operands[0];
    const BulkVector<char> text = read_whole_file(input_path);
    const ParsedInput input = parse_input(std::string_view(text.data(), text.size()), input_path, warnings);
    ResultTable result = evaluate(input, warnings);
    OutputFile file(output_path);
    write_output(input, std::move(result), [&](std::string_view piece) { file.write(piece); });
    file.commit();
    warnings.finish();
    return kExitSuccess;
  } catch (const BrokenPipe&) {
    warnings.finish();
    return kExitBrokenPipe;
  } catch (const Error& e) {
    warnings.finish();
    err << "natjoin: error: " << e.what() << '\n' << e.context();
  } catch (const std::bad_alloc&) {
    warnings.finish();
    err << "natjoin: error: out of memory\n";
  } catch (const std::exception& e) {
    // Not a fault of the input or of the system, but of natjoin.
    warnings.finish();
    err << "natjoin: error: internal error: " << e.what()
        << "\nPlease report this, with the input that caused it, to the natjoin authors.\n";
  }
  return kExitFailure;
}

}  // namespace natjoin
