// The driver: reads the command line, then runs the stages in order (read the
// input, parse it, evaluate the join, write the output, put it in place); the
// one place where errors become a message and a status, and where the
// warnings are shown from.
#include "run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "evaluate.h"
#include "heap.h"
#include "input_file.h"
#include "input_pieces.h"
#include "memory_budget.h"
#include "out_of_core/spill_file.h"
#include "out_of_core/spilled_join.h"
#include "output_file.h"
#include "parallel.h"
#include "parse.h"
#include "progress.h"
#include "swapped_operands.h"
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
place, at their position (">>" appends). Refused, the file left as it was:
another user's file, whose owner natjoin cannot keep (redirect instead), and
operands that look swapped: an INPUT that ends in the table "result", as an
output does, with an existing OUTPUT that does not.

      --result-only    write only the result table: its schema line and rows
      --strict         fail on any warning: exit 1, OUTPUT left as it was
      --memory=SIZE    use about SIZE of memory: bytes, or with a suffix K,
                       M, G or T (512M, 4G); at least 64K, a smaller SIZE
                       is taken as 64K; a larger input is joined in pieces
                       through temporary files, as is a join whose pairs of
                       rows do not fit; a line read in pieces may take an
                       eighth of SIZE (default: half of the physical memory
                       or of the control group's limit, or, when lower,
                       half of what ulimit -v and ulimit -d leave beyond
                       the program and its threads' stacks)
      --temp-dir=DIR   put temporary files in DIR (default: $TMPDIR, or /tmp)
  -h, --help           display this help and exit
      --version        output version information and exit
      --               end the options; every later argument is a path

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
merged because 07 and 7 are one number, an unquoted date, a key written 02 or
'2' where the other table has 2, a comma between quotes, a quote not closed,
a row longer or shorter than its table, a table with no empty line before it,
a join name without a table, tables that share no column though two column
names differ only in case or a letter) are warned about on stderr, at the
line at fault.

Environment:
  NATJOIN_THREADS=N     use N threads (default: one per core)
  NATJOIN_MEMORY=SIZE   as --memory=SIZE; the option wins
  TMPDIR=DIR            where temporary files go, unless --temp-dir says

Exit status:
  0    success (warnings may have been shown)
  1    unreadable or malformed input, unwritable output, operands that look
       swapped, or a warning under --strict; one message
  2    wrong usage: a missing or third operand, an unknown option or a bad SIZE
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

// The command line, read: the paths, what to write, the memory budget and
// the temporary folder.
struct Options {
  std::string input, output = "-";
  bool result_only = false;       // only the result table, not the echo of the input
  bool strict = false;            // a warning fails the run
  OutOfCoreSettings out_of_core;  // the memory budget, and where temporary files go
};

// A run: its command line, and where its warnings and its progress go.
struct Job {
  const Options& options;
  Warnings& warnings;
  Progress& progress;
};

// Fails a --strict run that has warnings, before its output is put in place
// or written: they are shown, and the output is left as it was.
void check_strict(const Job& job) {
  if (!job.options.strict || job.warnings.count() == 0) return;
  throw Error("--strict is given and the input has slips (warned about above); the output is left as it was");
}

// Reads a SIZE for --memory or NATJOIN_MEMORY (`source`); false when it is
// not one.
bool read_size(const std::string& text, uint64_t& budget) {
  const std::optional<uint64_t> size = parse_memory_size(text);
  if (size) budget = *size;
  return size.has_value();
}

constexpr const char* kSizeHint = ": expected a number of bytes, with a suffix K, M, G or T if you like, such as 512M";

// The largest input that the stages in memory take within `budget`: they
// take the input, its relations, hash tables and the output's windows, about
// three times its size, and a few MiB of their own.
uint64_t most_in_memory(uint64_t budget) {
  constexpr uint64_t kFixed = 16 << 20;
  return (budget - std::min(budget, kFixed)) / 4;
}

bool fits_in_memory(uint64_t size, uint64_t budget) { return size <= most_in_memory(budget); }

// The most pairs that a join in memory may make of an input of `size` bytes
// within `budget`: the rest goes out of core.
uint64_t pairs_within(uint64_t budget, uint64_t size) {
  return budget > 3 * size ? (budget - 3 * size) / kBytesPerPair : 0;
}

// Writes the text held in `held` to `file`, a MiB at a time.
void copy_held_output(const SpillFile& held, OutputFile& file) {
  std::vector<char> buffer(std::min<uint64_t>(held.size(), 1 << 20));
  for (uint64_t offset = 0; offset < held.size(); offset += buffer.size()) {
    const uint64_t size = std::min<uint64_t>(buffer.size(), held.size() - offset);
    held.read(offset, size, buffer.data());
    file.write(std::string_view(buffer.data(), size));
  }
}

// The run when the input is too large for memory: read in pieces and set
// aside, joined by partitions, written as the result's rows come. Straight
// into a file that replaces the output; an output written in place is held
// in a temporary file and written only once the joins are done, as a run in
// memory writes it only once the input is read.
void write_out_of_core(InputPieces& pieces, const std::string& source_name, const Job& job) {
  const Options& options = job.options;
  OutputFile file(options.output);
  std::unique_ptr<SpillFile> held = file.replaces() ? nullptr : std::make_unique<SpillFile>(options.out_of_core.folder);
  const std::function<void(std::string_view)> sink = [&](std::string_view piece) {
    if (held) return held->append(piece);
    file.write(piece);
  };
  const std::function<void(std::string_view)> no_echo = [](std::string_view) {};
  SpilledInput input = spill_input(pieces, source_name, options.out_of_core.budget, options.out_of_core.folder,
                                   options.result_only ? no_echo : sink, job.warnings, job.progress);
  check_not_swapped(options.input, input.last_table, options.output, file);
  write_spilled_result(input, options.out_of_core, job.progress, sink);
  check_strict(job);
  if (held) {
    if (file.to_terminal()) job.progress.stop();
    copy_held_output(*held, file);
  }
  file.commit();
}

// The stages in memory on the whole input `text`. Returns false, having
// written nothing, when a join makes more pairs than the budget holds; its
// warnings are then forgotten, for the run that starts over.
bool write_in_memory(std::string_view text, const Job& job) {
  const Options& options = job.options;
  try {
    job.progress.show("parsing");
    const ParsedInput input = parse_input(text, options.input, job.warnings);
    OutputFile file(options.output);
    check_not_swapped(options.input, input.tables.empty() ? std::string() : input.tables.back().schema.name,
                      options.output, file);
    job.progress.show("joining");
    ResultTable result = evaluate(input, job.warnings, pairs_within(options.out_of_core.budget, text.size()));
    check_strict(job);
    if (file.to_terminal()) job.progress.stop();
    job.progress.show("writing");
    write_output(
        input, std::move(result), [&](std::string_view piece) { file.write(piece); }, !options.result_only);
    file.commit();
    return true;
  } catch (const PairsOverBudget&) {
    job.warnings.forget();
    return false;
  }
}

// The run: in memory when the input fits the budget (today's stages), out
// of core when it is larger, or when its joins make more pairs than fit. A
// regular file is measured before it is read; any other input (standard
// input, a pipe) is read up to what fits, and read on in pieces beyond that.
void write_join(const Job& job) {
  const std::string& input_path = job.options.input;
  const uint64_t budget = job.options.out_of_core.budget;
  const size_t window = input_window(budget);
  struct stat info {};
  const bool sized = input_path != "-" && ::stat(input_path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  job.progress.show("reading");
  // A file that grew past what fits since it was measured (or that tells no
  // size, as those of /proc) is read again from its start, in windows.
  if (sized && fits_in_memory(static_cast<uint64_t>(info.st_size), budget)) {
    if (const std::optional<BulkVector<char>> text = read_whole_file(input_path, most_in_memory(budget))) {
      const std::string_view whole(text->data(), text->size());
      if (write_in_memory(whole, job)) return;
      InputPieces pieces(whole, window);
      return write_out_of_core(pieces, input_path, job);
    }
  }
  InputPieces pieces(input_path, window, budget);
  if (sized || !pieces.read_whole(most_in_memory(budget))) return write_out_of_core(pieces, input_path, job);
  if (write_in_memory(pieces.held(), job)) return;
  InputPieces held(pieces.held(), window);
  write_out_of_core(held, input_path, job);
}

// Reads the command line into `options`; returns a usage error's status, or
// -1 when the run goes on (or 0 after the help or the version).
int read_options(int argc, const char* const* argv, std::ostream& out, std::ostream& err, Options& options) {
  // Options may stand anywhere before "--"; "-" alone is a path.
  bool memory_given = false;
  bool more_options = true;
  std::vector<std::string> operands;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // An option that takes a value: "--name=VALUE" or "--name VALUE".
    auto value_of = [&](const std::string& name, std::string& value) {
      if (argument.rfind(name + "=", 0) == 0) {
        value = argument.substr(name.size() + 1);
        return 1;
      }
      if (argument != name) return 0;
      if (i + 1 == argc) return -1;
      value = argv[++i];
      return 1;
    };
    std::string value;
    if (more_options && argument == "--") {
      more_options = false;
    } else if (!more_options || argument.size() < 2 || argument[0] != '-') {
      operands.push_back(argument);
    } else if (argument == "--help" || argument == "-h") {
      return print_text(out, err, kHelp);
    } else if (argument == "--version") {
      return print_text(out, err, std::string("natjoin ") + NATJOIN_VERSION + '\n');
    } else if (argument == "--result-only") {
      options.result_only = true;
    } else if (argument == "--strict") {
      options.strict = true;
    } else if (const int memory = value_of("--memory", value); memory != 0) {
      if (memory < 0) return usage_error(err, "option '--memory' needs a SIZE");
      if (!read_size(value, options.out_of_core.budget))
        return usage_error(err, "invalid memory size " + quoted(value) + kSizeHint);
      memory_given = true;
    } else if (const int folder = value_of("--temp-dir", value); folder != 0) {
      if (folder < 0 || value.empty()) return usage_error(err, "option '--temp-dir' needs a folder");
      options.out_of_core.folder = value;
    } else {
      return usage_error(err, "unknown option " + quoted(argument));
    }
  }
  if (operands.empty()) return usage_error(err, "missing INPUT operand (to read standard input, give - as INPUT)");
  // A third operand is most often a glob that matched one file too many:
  // taken as OUTPUT, the second would be lost.
  if (operands.size() > 2) return usage_error(err, "extra operand " + quoted(operands[2]));
  options.input = operands[0];
  // Without OUTPUT the join goes to standard output, as sort and join send
  // theirs, so that `natjoin in.txt | less` works.
  if (operands.size() == 2) options.output = operands[1];
  // An empty NATJOIN_MEMORY counts as unset, as an empty TMPDIR does.
  const char* environment = std::getenv("NATJOIN_MEMORY");
  const bool from_environment = !memory_given && environment != nullptr && *environment != '\0';
  if (from_environment && !read_size(environment, options.out_of_core.budget))
    return usage_error(err, "invalid memory size " + quoted(environment) + " in NATJOIN_MEMORY" + kSizeHint);
  if (!memory_given && !from_environment) options.out_of_core.budget = default_memory_budget(thread_count());
  // Below the smallest budget, a join's bookkeeping would outgrow it.
  options.out_of_core.budget = std::max(options.out_of_core.budget, kSmallestBudget);
  if (options.out_of_core.folder.empty()) {
    const char* temporary = std::getenv("TMPDIR");
    options.out_of_core.folder = temporary != nullptr && *temporary != '\0' ? temporary : "/tmp";
  }
  return -1;
}

}  // namespace

int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  Warnings warnings([&](std::string_view text) { err << text << std::flush; });
  Options options;
  if (const int status = read_options(argc, argv, out, err, options); status >= 0) return status;
  configure_heap(options.out_of_core.budget);
  // Write failures are reported as errors, never as a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // Erased before the warnings and the message are shown.
  Progress progress(::isatty(STDERR_FILENO) == 1);
  try {
    write_join(Job{options, warnings, progress});
    progress.stop();
    warnings.finish();
    return kExitSuccess;
  } catch (const BrokenPipe&) {
    progress.stop();
    warnings.finish();
    return kExitBrokenPipe;
  } catch (const Error& e) {
    progress.stop();
    warnings.finish();
    err << "natjoin: error: " << e.what() << '\n' << e.context();
  } catch (const std::bad_alloc&) {
    progress.stop();
    warnings.finish();
    err << "natjoin: error: out of memory\n";
  } catch (const std::exception& e) {
    // Not a fault of the input or of the system, but of natjoin.
    progress.stop();
    warnings.finish();
    err << "natjoin: error: internal error: " << e.what()
        << "\nPlease report this, with the input that caused it, to the natjoin authors.\n";
  }
  return kExitFailure;
}

}  // namespace natjoin
