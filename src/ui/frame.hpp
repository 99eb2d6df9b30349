// The frame: the size check, the header, the body laid out by width and game state, the
// footer and the popup layer. A pure function of the state and the buffer's size.
#pragma once

#include <string>

#include "ui/state.hpp"
#include "tk/buffer.hpp"
#include "tk/text.hpp"

namespace korvo::ui {

// Smallest screen the frame lays out; anything smaller shows only a message.
inline constexpr uint16_t kMinWidth = 60;
inline constexpr uint16_t kMinHeight = 16;
// From this width on the chart column is shown.
inline constexpr uint16_t kChartsWidth = 100;
// The chart column keeps at least this width when the agents table asks for more.
inline constexpr uint16_t kChartsMinWidth = 20;

// Draws the whole screen into `buf` (which covers the terminal) and returns what the draw
// learned, for store_feedback.
FrameFeedback draw_frame(tk::Buffer& buf, const UiState& st);

// "▼" when exactly one of (descending, sort key is agent) holds, else "▲".
std::string_view sort_arrow(const UiState& st);

// The header's one line and the footer's one line for `width` cells: items by priority,
// each shown whole or left out.
tk::Line header_line(const UiState& st, size_t width);
tk::Line footer_line(const UiState& st, size_t width);

// Dollars the cache saved: for agents whose model has a price, cache reads at 90 % of the
// input price.
double cache_saving(const UiState& st);

}  // namespace korvo::ui
