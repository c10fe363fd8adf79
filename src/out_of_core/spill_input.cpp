// Reading the input window by window: the join line, then table blocks as
// the table-block grammar reads them, each window's rows of a table echoed
// and, for a joined table, made a relation (relation_of) and set aside as
// records.
#include "out_of_core/spill_input.h"

#include <algorithm>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "input_grammar.h"
#include "out_of_core/budget_shares.h"
#include "out_of_core/write_behind.h"
#include "out_of_core/write_buffer.h"
#include "parallel.h"
#include "parse.h"
#include "relation.h"
#include "slips.h"
#include "write.h"

namespace natjoin {

namespace {

// The table being read, across windows: its state as parse_input keeps it,
// and the rows of the present window.
struct TableInProgress {
  InputTable whole;                    // row_count and the rest, for the whole table; no rows_text
  SpilledRelation* spilled = nullptr;  // when the join reads it
  std::unique_ptr<RelationWriter> records;
  std::vector<bool> unquoted_reported, cut_number_reported, odd_values_wanted;  // per declared column
  // The rows of this window: from `begin` to `end`, `rows` of them, the first on line `first_line`.
  const char* begin = nullptr;
  const char* end = nullptr;
  size_t rows = 0;
  uint64_t first_line = 0;
};

// The rows of the present window as an input table of their own, the rows
// before them in the table left out.
InputTable window_rows(const TableInProgress& table) {
  const InputTable& whole = table.whole;
  const size_t before = whole.row_count - table.rows;
  InputTable piece = whole;
  piece.rows_text = std::string_view(table.begin, static_cast<size_t>(table.end - table.begin));
  piece.row_count = table.rows;
  piece.first_row_line = table.first_line;
  piece.first_absorbed_row = whole.first_absorbed_row == SIZE_MAX ? SIZE_MAX
                             : whole.first_absorbed_row <= before ? 0
                                                                  : whole.first_absorbed_row - before;
  return piece;
}

// Forgets the slips of `first` (per column) of columns whose first slip of
// that kind an earlier window of the table has reported, and marks the rest
// reported: a slip that a table's report names once per column.
void report_once_per_column(std::vector<RowSlips::Found>& first, std::vector<bool>& reported) {
  for (size_t column = 0; column < first.size(); ++column) {
    if (first[column].row == RowSlips::kNone) continue;
    if (reported[column]) first[column].row = RowSlips::kNone;
    reported[column] = true;
  }
}

// Where each of `columns` stands among the `declared` ones (declared.size()
// for none), found through a table, since a table may have 200,000 columns.
std::vector<size_t> declared_positions(const std::vector<const Attributum*>& columns,
                                       const std::vector<const Attributum*>& declared) {
  std::unordered_map<const Attributum*, size_t> position_of;
  position_of.reserve(declared.size());
  for (size_t position = declared.size(); position-- > 0;) position_of[declared[position]] = position;
  std::vector<size_t> positions;
  positions.reserve(columns.size());
  for (const Attributum* column : columns) {
    const auto found = position_of.find(column);
    positions.push_back(found == position_of.end() ? declared.size() : found->second);
  }
  return positions;
}

class InputSpiller {
 public:
  InputSpiller(const std::string& source_name, uint64_t budget, const std::string& folder,
               const std::function<void(std::string_view)>& echo_sink, Warnings& warnings)
      : source_name_(source_name),
        shares_(budget),
        folder_(folder),
        warnings_(warnings),
        behind_(write_behind_share(budget)),
        echo_behind_(echo_sink, behind_),
        echo_([this](std::string_view text) { echo_behind_.hand(text); }) {}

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
    // No more tables than names are set aside, each with its share.
    sample_places_ = shares_.table_sample(join_names_.size());
    std::ostringstream echo;
    echo << expression << "\n\n";
    echo_.text() += echo.str();
    window.remove_prefix(join_line_.size());
    for (;;) {
      reader.continue_with(window);
      read_lines(reader, slips, window);
      end_window(window);
      progress.show("reading", pieces.done(), pieces.size());
      if (!pieces.next(window)) break;
    }
    slips.tables_done();
    echo_.text() += '\n';
    echo_.flush();
    if (table_.records) table_.records->flush();
    // What follows the echo in the output is written once it is.
    echo_behind_.settle();
    for (const std::shared_ptr<SpillFile>& file : {tables_file_, lines_file_})
      if (file) file->settle();
    for (const std::string& name : expression.table_names) {
      auto found = by_name_.find(name);
      if (found != by_name_.end()) spilled_.named.push_back(found->second);
    }
    spilled_.source_name = source_name_;
    spilled_.warnings = &warnings_;
    return std::move(spilled_);
  }

 private:
  // The lines of one window, as the table-block grammar reads them, which
  // goes on from window to window.
  void read_lines(LineReader& reader, SlipCheck& slips, std::string_view window) {
    std::string_view line;
    while (reader.next(line)) {
      switch (grammar_.next(line)) {
        case TableBlockGrammar::Line::between:
          break;
        case TableBlockGrammar::Line::schema:
          start_table(reader, slips, line);
          break;
        case TableBlockGrammar::Line::row:
          add_row(reader, slips, line, window);
          break;
        case TableBlockGrammar::Line::end:
          end_window(window);
          break;
      }
    }
  }

  void start_table(const LineReader& reader, SlipCheck& slips, std::string_view line) {
    if (table_.records) table_.records->flush();
    Sema schema = reader.located([&] { return Sema(std::string(line), spilled_.attributes); });
    slips.schema_line(line, schema);
    spilled_.last_table = schema.name;
    if (tables_ > 0) echo_.text() += '\n';
    ++tables_;
    echo_.text() += schema_line(schema.name, schema.attributes);
    echo_.text() += '\n';
    table_ = TableInProgress{};
    table_.whole = InputTable{schema, {}, 0};
    if (join_names_.count(schema.name) != 0 && by_name_.count(schema.name) == 0) {
      SpilledRelation& spilled = spilled_.tables.emplace_back();
      spilled.sample = RecordSample(sample_places_);
      const Relation columns = relation_of({}, table_.whole);
      spilled.columns = columns.columns;
      spilled.columns_sorted = columns.columns_sorted;
      spilled.declared_at = declared_positions(spilled.columns, schema.attributes);
      // One file for all the tables, whose records follow one another.
      if (!tables_file_) tables_file_ = written_behind();
      spilled.file = tables_file_;
      by_name_.emplace(schema.name, &spilled);
      table_.spilled = &spilled;
      table_.records = std::make_unique<RelationWriter>(spilled);
      table_.unquoted_reported.assign(schema.attributes.size(), false);
      table_.cut_number_reported.assign(schema.attributes.size(), false);
      table_.odd_values_wanted.assign(schema.attributes.size(), true);
    }
  }

  // A row line, and the plain ones that follow it in the window, as
  // parse_input takes them in; the window's rows of the table run from its
  // first to the end of its last.
  void add_row(LineReader& reader, SlipCheck& slips, std::string_view line, std::string_view window) {
    if (table_.rows == 0) {
      table_.first_line = reader.place().number;
      table_.begin = line.data();
    }
    table_.end = take_row_line(table_.whole, line, reader, window.data() + window.size(), slips);
    ++table_.rows;
    const PlainRows plain = plain_rows(reader.rest());
    if (plain.count == 0) return;
    reader.skip_lines(plain.bytes, plain.count, plain.last);
    table_.whole.row_count += plain.count;
    table_.rows += plain.count;
    table_.end += plain.bytes;
  }

  // The rows of the present table in this window: echoed, and set aside
  // when the join reads them.
  void end_window(std::string_view window) {
    if (table_.rows == 0) return;
    const InputTable piece = window_rows(table_);
    append_rows_echo(piece.rows_text, echo_.text());
    echo_.flush_if_full();
    if (table_.spilled != nullptr) spill_rows(window, piece);
    table_.rows = 0;
  }

  // The rows of `piece` as records, numbered on from the table's rows before them; their slips
  // reported as one report for the whole table would report them.
  void spill_rows(std::string_view window, const InputTable& piece) {
    RowSlips slips(piece.schema.attributes.size());
    // Which columns a join matches on is not known before the last table:
    // the odd spellings of every column are kept, until a column has all
    // that are kept.
    slips.watch_spelling = table_.odd_values_wanted;
    const Relation relation = relation_of(window, piece, &slips);
    table_.odd_values_wanted = keep_odd_values(slips, piece, table_.spilled->odd_values);
    report_once_per_column(slips.first_unquoted, table_.unquoted_reported);
    report_once_per_column(slips.first_cut_number, table_.cut_number_reported);
    report_row_slips(slips, piece, source_name_, warnings_);
    keep_lines(piece, relation);
    add_records(relation);
  }

  // The rows of `relation` as records, made in pieces on all threads and
  // appended in order.
  void add_records(const Relation& relation) {
    const size_t width = relation.width();
    const uint64_t first_tag = table_.spilled->rows;
    const size_t pieces = piece_count(relation.row_count, kRecordsPiece);
    if (made_.size() < pieces) made_.resize(pieces);
    parallel_for(relation.row_count, kRecordsPiece, [&](size_t begin, size_t end, size_t k) {
      MadeRecords& made = made_[k];
      made.text.clear();
      made.sizes.clear();
      for (size_t row = begin; row < end; ++row) {
        const uint64_t tag = first_tag + row;
        const size_t before = made.text.size();
        put_record(made.text, &tag, 1, [&](auto put) {
          for (size_t column = 0; column < width; ++column) put(relation.cell(row, column));
        });
        made.sizes.push_back(made.text.size() - before);
      }
    });
    for (size_t k = 0; k < pieces; ++k) table_.records->add_made(made_[k].text, made_[k].sizes);
  }

  // The row lines of `piece` (of `relation`) kept for the warnings of the
  // joins, which show the line of a row that they drop.
  void keep_lines(const InputTable& piece, const Relation& relation) {
    SpilledRelation& spilled = *table_.spilled;
    const InputTable& whole = table_.whole;
    spilled.first_row_line = whole.first_row_line;
    spilled.first_absorbed_row = whole.first_absorbed_row;
    if (!lines_file_) lines_file_ = written_behind();
    spilled.lines.add(lines_file_, whole.row_count - piece.row_count, piece.rows_text, relation,
                      piece.schema.attributes.size());
  }

  // A temporary file whose appends are written on the writer thread.
  std::shared_ptr<SpillFile> written_behind() const {
    auto file = std::make_shared<SpillFile>(folder_);
    file->write_behind(behind_);
    return file;
  }

  const std::string& source_name_;
  const BudgetShares shares_;
  size_t sample_places_ = RecordSample::kSize;
  const std::string& folder_;
  Warnings& warnings_;
  SpilledInput spilled_;
  const size_t behind_;  // the bytes that each file's writes keep waiting
  WriteBehind echo_behind_;
  WriteBuffer echo_;
  std::string join_line_;
  std::unordered_set<std::string> join_names_;
  std::unordered_map<std::string, SpilledRelation*> by_name_;
  std::shared_ptr<SpillFile> tables_file_;
  std::shared_ptr<SpillFile> lines_file_;  // the joined tables' row lines, as read
  TableInProgress table_;
  // The records of a window's rows, a piece each, kept for the next window.
  struct MadeRecords {
    std::string text;
    std::vector<uint64_t> sizes;
  };
  static constexpr size_t kRecordsPiece = 4096;  // rows
  std::vector<MadeRecords> made_;
  TableBlockGrammar grammar_;
  size_t tables_ = 0;
};

}  // namespace

SpilledInput spill_input(InputPieces& pieces, const std::string& source_name, uint64_t budget,
                         const std::string& folder, const std::function<void(std::string_view)>& echo_sink,
                         Warnings& warnings, Progress& progress) {
  return InputSpiller(source_name, budget, folder, echo_sink, warnings).read(pieces, progress);
}

}  // namespace natjoin
