// Splits CSV text into rows of fields; enough for netsize's own files,
// which never quote a field.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace netsize::testing {

inline std::vector<std::vector<std::string>> csvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
    rows.push_back(fields);
  }
  return rows;
}

}  // namespace netsize::testing
