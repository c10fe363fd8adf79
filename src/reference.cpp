// The output text by the reference and by the fast stages.
#include "reference.h"

#include <cstdlib>
#include <functional>
#include <sstream>

#include "evaluate.h"
#include "input_pieces.h"
#include "osztalyok.h"
#include "out_of_core/spilled_join.h"
#include "parse.h"
#include "warnings.h"
#include "write.h"

namespace natjoin {

std::string reference_output(std::string_view input, const std::string& source_name) {
  LineReader reader(input, source_name);
  Join_kifejezes expression = read_join_line(reader);
  // Takes the same reader on from where the join line ended, so read_join_line has to run first.
  Adatbazis database(reader);
  std::ostringstream out;
  out << expression << "\n\n" << database << '\n' << *RelaciosAlgebra().Kiertekel(expression, database);
  return out.str();
}

std::string engine_output(std::string_view input, const std::string& source_name) {
  Warnings ignored;
  const ParsedInput parsed = parse_input(input, source_name, ignored);
  std::string text;
  // No limit on pairs is passed here, whereas a run in memory passes pairs_within and starts over
  // out of core on PairsOverBudget.
  write_output(parsed, evaluate(parsed, ignored), [&](std::string_view piece) { text.append(piece); });
  return text;
}

// The budget is used as given: the raise to kSmallestBudget happens in read_options, which this
// path does not go through.
std::string out_of_core_output(std::string_view input, const std::string& source_name, uint64_t budget, size_t window) {
  Warnings ignored;
  // Not enabled, so it starts no drawing thread and show() returns at once.
  Progress quiet(false);
  const char* temporary = std::getenv("TMPDIR");
  const OutOfCoreSettings settings{budget, temporary != nullptr && *temporary != '\0' ? temporary : "/tmp"};
  InputPieces pieces(input, window);
  std::string text;
  const std::function<void(std::string_view)> sink = [&](std::string_view piece) { text.append(piece); };
  // The echo of the input reaches `sink` while the input is being set aside, and the result
  // follows it from write_spilled_result, so both append to `text` in output order.
  SpilledInput spilled = spill_input(pieces, source_name, settings.budget, settings.folder, sink, ignored, quiet);
  write_spilled_result(spilled, settings, quiet, sink);
  return text;
}

}  // namespace natjoin
