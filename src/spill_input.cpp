// Reading the input window by window: the join line, then table blocks as
// read_table_block reads them, each window's rows of a table echoed and, for
// a joined table, made a relation (relation_of) and set aside as records.
#include "spill_input.h"

#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "parse.h"
#include "relation.h"
#include "slips.h"
#include "spill_records.h"
#include "write.h"

namespace natjoin {

namespace {

constexpr size_t kFlushBytes = 1 << 20;

// Text collected and handed on in large pieces.
class SpillBuffer {
 public:
  explicit SpillBuffer(std::function<void(std::string_view)> to) : to_(std::move(to)) {}
  explicit SpillBuffer(SpillFile& file) : to_([&file](std::string_view text) { file.append(text); }) {}
  std::string& text() { return text_; }
  void flush_if_full() {
    if (text_.size() >= kFlushBytes) flush();
  }
  void flush() {
    if (!text_.empty()) to_(text_);
    text_.clear();
  }

 private:
  std::function<void(std::string_view)> to_;
  std::string text_;
};

// The table being read, across windows: its state as parse_input keeps it,
// and the rows of the present window.
struct TableInProgress {
  InputTable whole;                    // row_count and the rest, for the whole table; no rows_text
  SpilledRelation* spilled = nullptr;  // when the join reads it
  std::unique_ptr<SpillBuffer> records;
  std::vector<bool> unquoted_reported, cut_number_reported, odd_values_wanted;  // per declared column
  // The rows of this window: from `begin` to `end`, `rows` of them, the first on line `first_line`.
  const char* begin = nullptr;
  const char* end = nullptr;
  size_t rows = 0;
  uint64_t first_line = 0;
};

class InputSpiller {
 public:
  InputSpiller(const std::string& source_name, const std::string& folder,
               const std::function<void(std::string_view)>& echo_sink, Warnings& warnings)
      : source_name_(source_name),
        folder_(folder),
        warnings_(warnings),
        echo_(std::make_unique<SpillBuffer>(echo_sink)) {}

  SpilledInput read(InputPieces& pieces, Progress& progress) {
    std::string_view window;
    if (!pieces.next(window)) window = {};
    // The join line stays whole for the warnings that name it at the end.
    const size_t line_end = window.find('\n');
    join_line_ = std::string(window.substr(0, line_end == std::string_view::npos ? window.size() : line_end + 1));
    LineReader reader(join_line_, source_name_);
    SlipCheck slips(reader, warnings_);
    const Join_kifejezes expression = read_join_line(reader);
    slips.join_line(expression);
    for (const std::string& name : expression.table_names) join_names_.insert(name);
    std::ostringstream echo;
    echo << expression << "\n\n";
    echo_->text() += echo.str();
    window.remove_prefix(join_line_.size());
    for (;;) {
      reader.continue_with(window);
      read_lines(reader, slips, window);
      end_window(window);
      progress.show("reading", pieces.done(), pieces.size());
      if (!pieces.next(window)) break;
    }
    slips.tables_done();
    echo_->text() += '\n';
    echo_->flush();
    if (table_.records) table_.records->flush();
    for (const std::string& name : expression.table_names) {
      auto found = by_name_.find(name);
      if (found != by_name_.end()) spilled_.named.push_back(found->second);
    }
    spilled_.source_name = source_name_;
    spilled_.warnings = &warnings_;
    return std::move(spilled_);
  }

 private:
  // The lines of one window, as read_table_block reads them: empty lines
  // before a schema line, the schema line, rows up to an empty line.
  void read_lines(LineReader& reader, SlipCheck& slips, std::string_view window) {
    std::string_view line;
    while (reader.next(line)) {
      if (between_tables_) {
        if (line.empty()) continue;
        start_table(reader, slips, line);
        between_tables_ = false;
      } else if (line.empty()) {
        end_window(window);
        between_tables_ = true;
      } else {
        add_row(reader, slips, line, window);
      }
    }
  }

  void start_table(const LineReader& reader, SlipCheck& slips, std::string_view line) {
    if (table_.records) table_.records->flush();
    Sema schema = reader.located([&] { return Sema(std::string(line), spilled_.attributes); });
    slips.schema_line(line, schema);
    spilled_.last_table = schema.name;
    if (tables_ > 0) echo_->text() += '\n';
    ++tables_;
    echo_->text() += schema_line(schema.name, schema.attributes);
    echo_->text() += '\n';
    table_ = TableInProgress{};
    table_.whole = InputTable{schema, {}, 0};
    if (join_names_.count(schema.name) != 0 && by_name_.count(schema.name) == 0) {
      SpilledRelation& spilled = spilled_.tables.emplace_back();
      const Relation columns = relation_of({}, table_.whole);
      spilled.columns = columns.columns;
      spilled.columns_sorted = columns.columns_sorted;
      spilled.file = std::make_shared<SpillFile>(folder_);
      by_name_.emplace(schema.name, &spilled);
      table_.spilled = &spilled;
      table_.records = std::make_unique<SpillBuffer>(*spilled.file);
      table_.unquoted_reported.assign(schema.attributes.size(), false);
      table_.cut_number_reported.assign(schema.attributes.size(), false);
      table_.odd_values_wanted.assign(schema.attributes.size(), true);
    }
  }

  // A row line, as parse_input takes it in.
  void add_row(const LineReader& reader, SlipCheck& slips, std::string_view line, std::string_view window) {
    InputTable& table = table_.whole;
    if (table.row_count == 0) table.first_row_line = reader.place().number;
    if (table_.rows == 0) table_.first_line = reader.place().number;
    slips.row_line(line, table);
    if (table.first_absorbed_row == table.row_count) table.absorbed_from = line.data();
    const char* end = line.data() + line.size();
    const char* window_end = window.data() + window.size();
    if (end != window_end && *end == '\r') ++end;
    if (end != window_end && *end == '\n') ++end;
    if (table_.rows == 0) table_.begin = line.data();
    table_.end = end;
    ++table_.rows;
    ++table.row_count;
  }

  // The rows of the present table in this window: echoed, and set aside
  // when the join reads them.
  void end_window(std::string_view window) {
    if (table_.rows == 0) return;
    const InputTable& whole = table_.whole;
    const size_t before = whole.row_count - table_.rows;
    InputTable piece = whole;
    piece.rows_text = std::string_view(table_.begin, static_cast<size_t>(table_.end - table_.begin));
    piece.row_count = table_.rows;
    piece.first_row_line = table_.first_line;
    piece.first_absorbed_row = whole.first_absorbed_row == SIZE_MAX ? SIZE_MAX
                               : whole.first_absorbed_row <= before ? 0
                                                                    : whole.first_absorbed_row - before;
    append_rows_echo(piece.rows_text, echo_->text());
    echo_->flush_if_full();
    if (table_.spilled != nullptr) spill_rows(window, piece, before);
    table_.rows = 0;
  }

  // The rows of `piece` as records, numbered on from `before`; their slips
  // reported as one report for the whole table would report them.
  void spill_rows(std::string_view window, const InputTable& piece, size_t before) {
    RowSlips slips(piece.schema.attributes.size());
    // Which columns a join matches on is not known before the last table:
    // the odd spellings of every column are kept, until a column has all
    // that are kept.
    slips.watch_spelling = table_.odd_values_wanted;
    const Relation relation = relation_of(window, piece, &slips);
    table_.odd_values_wanted = keep_odd_values(slips, piece, table_.spilled->odd_values);
    for (size_t column = 0; column < slips.first_unquoted.size(); ++column) {
      if (slips.first_unquoted[column].row != RowSlips::kNone) {
        if (table_.unquoted_reported[column]) slips.first_unquoted[column].row = RowSlips::kNone;
        table_.unquoted_reported[column] = true;
      }
      if (slips.first_cut_number[column].row != RowSlips::kNone) {
        if (table_.cut_number_reported[column]) slips.first_cut_number[column].row = RowSlips::kNone;
        table_.cut_number_reported[column] = true;
      }
    }
    report_row_slips(slips, piece, source_name_, warnings_);
    std::string& out = table_.records->text();
    const size_t width = relation.width();
    for (size_t row = 0; row < relation.row_count; ++row) {
      const uint64_t tag = before + row;
      const size_t start = out.size();
      put_record(out, &tag, 1, [&](auto put) {
        for (size_t column = 0; column < width; ++column) put(relation.cell(row, column));
      });
      table_.spilled->sample.offer({table_.spilled->file->size() + start, out.size() - start});
      table_.records->flush_if_full();
    }
    table_.spilled->rows += relation.row_count;
  }

  const std::string& source_name_;
  const std::string& folder_;
  Warnings& warnings_;
  SpilledInput spilled_;
  std::unique_ptr<SpillBuffer> echo_;
  std::string join_line_;
  std::unordered_set<std::string> join_names_;
  std::unordered_map<std::string, SpilledRelation*> by_name_;
  TableInProgress table_;
  bool between_tables_ = true;
  size_t tables_ = 0;
};

}  // namespace

SpilledInput spill_input(InputPieces& pieces, const std::string& source_name, const std::string& folder,
                         const std::function<void(std::string_view)>& echo_sink, Warnings& warnings,
                         Progress& progress) {
  return InputSpiller(source_name, folder, echo_sink, warnings).read(pieces, progress);
}

}  // namespace natjoin
