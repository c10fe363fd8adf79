// Reading the join line and the table blocks of an input text.
#include "parse.h"

#include "slips.h"

namespace natjoin {

Join_kifejezes read_join_line(LineReader& input) {
  std::string_view line;
  input.next(line);  // an empty input leaves `line` empty, which is rejected
  return input.located([&] { return Join_kifejezes(std::string(line)); });
}

const char* take_row_line(InputTable& table, std::string_view line, const LineReader& reader, const char* text_end,
                          SlipCheck& slips) {
  if (table.row_count == 0) table.first_row_line = reader.place().number;
  slips.row_line(line, table);
  if (table.first_absorbed_row == table.row_count) table.absorbed_from = line.data();
  ++table.row_count;
  const char* end = line.data() + line.size();
  if (end != text_end && *end == '\r') ++end;
  if (end != text_end && *end == '\n') ++end;
  return end;
}

ParsedInput parse_input(std::string_view text, const std::string& source_name, Warnings& warnings) {
  LineReader reader(text, source_name);
  SlipCheck slips(reader, warnings);
  ParsedInput input{source_name, text, read_join_line(reader), {}, {}};
  slips.join_line(input.expression);
  std::vector<InputTable>& tables = input.tables;
  read_table_blocks(
      reader,
      [&](std::string_view line) {
        tables.push_back(InputTable{reader.located([&] { return Sema(std::string(line), input.attributes); }), {}, 0});
        slips.schema_line(line, tables.back().schema);
      },
      [&](std::string_view line) {
        // Row lines of a block are adjacent in the input: the table's span
        // of rows runs from its first to the end of its last.
        InputTable& table = tables.back();
        const char* begin = table.row_count == 0 ? line.data() : table.rows_text.data();
        const char* end = take_row_line(table, line, reader, text.data() + text.size(), slips);
        table.rows_text = std::string_view(begin, static_cast<size_t>(end - begin));
      });
  slips.tables_done();
  return input;
}

}  // namespace natjoin
