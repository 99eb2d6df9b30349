// Constraint layout; the division rules are documented in layout.hpp.
#include "tk/layout.hpp"

#include <algorithm>

namespace korvo::tk {

// Two passes: each part is served front to back and capped at what is left, then the leftover goes
// to the Min parts, or to the last part if there are none. For total 10 and [Length(3), Min(0),
// Length(1)], the first pass gives 3, 0, 1 with 6 left, and the single Min part ends at 6.
std::vector<uint16_t> split_sizes(uint16_t total, std::span<const Constraint> cs) {
  std::vector<uint16_t> out(cs.size(), 0);
  uint32_t left = total;
  size_t mins = 0;
  for (size_t i = 0; i < cs.size(); ++i) {
    uint32_t want = 0;
    switch (cs[i].kind) {
      case Constraint::Kind::Length:
      case Constraint::Kind::Min:
        want = cs[i].value;
        break;
      case Constraint::Kind::Percentage: {
        uint32_t p = std::min<uint32_t>(cs[i].value, 100);
        // Adding 50 before dividing rounds halves up: 58% of 25 is (1450 + 50) / 100 = 15. Working
        // in uint32_t keeps 100 × 65535 from overflowing.
        want = (p * total + 50) / 100;
        break;
      }
    }
    if (cs[i].kind == Constraint::Kind::Min) ++mins;
    uint32_t got = std::min(want, left);
    out[i] = static_cast<uint16_t>(got);
    left -= got;
  }
  if (left > 0 && !cs.empty()) {
    if (mins == 0) {
      // All the sizes plus `left` add up to `total`, so this sum still fits in uint16_t.
      out.back() = static_cast<uint16_t>(out.back() + left);
    } else {
      // With 5 cells left and two Min parts, share is 2 and extra is 1, so the first Min part gets
      // 3 and the second gets 2.
      uint32_t share = left / mins, extra = left % mins;
      for (size_t i = 0; i < cs.size(); ++i) {
        if (cs[i].kind != Constraint::Kind::Min) continue;
        uint32_t add = share + (extra > 0 ? 1 : 0);
        if (extra > 0) --extra;
        out[i] = static_cast<uint16_t>(out[i] + add);
      }
    }
  }
  return out;
}

std::vector<Rect> split(Rect area, Direction dir, std::span<const Constraint> cs) {
  bool vertical = dir == Direction::Vertical;
  auto sizes = split_sizes(vertical ? area.height : area.width, cs);
  std::vector<Rect> out;
  out.reserve(cs.size());
  uint16_t pos = vertical ? area.y : area.x;
  for (uint16_t s : sizes) {
    if (vertical) out.push_back(Rect{area.x, pos, area.width, s});
    else out.push_back(Rect{pos, area.y, s, area.height});
    // The position is clamped at 0xFFFF so that an area near the end of the coordinate range does
    // not wrap to 0.
    pos = static_cast<uint16_t>(std::min<uint32_t>(uint32_t{pos} + s, 0xFFFF));
  }
  return out;
}

Rect centered(Rect area, uint16_t width, uint16_t height) {
  uint16_t w = std::min(width, area.width), h = std::min(height, area.height);
  // Halving the spare cells rounds down, so the odd cell goes right or down: width 10 and w 7
  // leave 3, giving offset 1 and 2 cells after.
  auto at = [](uint16_t start, uint16_t spare) {
    return static_cast<uint16_t>(std::min<uint32_t>(uint32_t{start} + spare / 2, 0xFFFF));
  };
  return Rect{at(area.x, static_cast<uint16_t>(area.width - w)),
              at(area.y, static_cast<uint16_t>(area.height - h)), w, h};
}

}  // namespace korvo::tk
