// For the fuzz targets: a cheap bound on the work that an input's join asks
// for, so that the targets skip inputs whose result is legitimately huge.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "parse.h"

namespace natjoin {

// The product of the row counts of the tables that the join line names (the
// first table of each name), or 0 for an input that is rejected.
inline double join_size_bound(std::string_view input) {
  try {
    LineReader reader(input, "fuzz");
    Join_kifejezes expression = read_join_line(reader);
    std::unordered_map<std::string, double> rows;
    double* counting = nullptr;
    read_table_blocks(
        reader,
        [&](std::string_view line) {
          AttributeStore attributes;
          auto [entry, first] = rows.emplace(Sema(std::string(line), attributes).name, 0.0);
          counting = first ? &entry->second : nullptr;
        },
        [&](std::string_view) {
          if (counting) ++*counting;
        });
    double bound = 1;
    for (const auto& name : expression.table_names) {
      auto found = rows.find(name);
      if (found != rows.end()) bound *= found->second + 1;
    }
    if (expression.table_names.size() == 1) bound *= bound;
    return bound;
  } catch (const Error&) {
    return 0;
  }
}

}  // namespace natjoin
