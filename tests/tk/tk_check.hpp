// Reading a toolkit Buffer back for comparison: its text row by row, and its styles as
// one legend character per cell.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tk/buffer.hpp"

namespace korvo::tk::test {

struct Look {
  Color fg = kReset;
  Color bg = kReset;
  uint8_t mods = kNone;
};

inline std::vector<std::string> rows_of(const Buffer& b) {
  std::vector<std::string> out;
  for (uint16_t y = b.area().y; y < b.area().bottom(); ++y) out.push_back(b.row_text(y));
  return out;
}

// The symbols of cells x0 … x1 - 1 of row y.
inline std::string cells_text(const Buffer& b, uint16_t y, uint16_t x0, uint16_t x1) {
  std::string out;
  for (uint16_t x = x0; x < x1; ++x) out += b.cell(x, y)->symbol;
  return out;
}

// One character per cell: the legend key whose look matches the cell, '?' for none.
// The cells covered by a wide grapheme repeat its key.
inline std::vector<std::string> looks_of(const Buffer& b, const std::vector<std::pair<char, Look>>& legend) {
  std::vector<std::string> out;
  for (uint16_t y = b.area().y; y < b.area().bottom(); ++y) {
    std::string row;
    for (uint16_t x = b.area().x; x < b.area().right(); ++x) {
      const Cell* c = b.cell(x, y);
      char k = '?';
      for (const auto& [key, look] : legend)
        if (c->fg == look.fg && c->bg == look.bg && c->mods == look.mods) {
          k = key;
          break;
        }
      row += k;
    }
    out.push_back(row);
  }
  return out;
}

}  // namespace korvo::tk::test
