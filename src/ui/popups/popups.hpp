// The popup layer, drawn last over the whole screen, and the popups it chooses from, each
// in its own file. Same shape as the panels: buffer, area (the whole screen), state to
// read, feedback to write.
#pragma once

#include "ui/state.hpp"
#include <vector>

#include "tk/buffer.hpp"
#include "tk/text.hpp"

namespace korvo::ui {

// At most one overlay, the first that applies: kill confirmation, help, detail (not while
// help is open), the filter bar while the filter is edited.
void draw_popup_layer(tk::Buffer& buf, tk::Rect area, const UiState& st, FrameFeedback& fb);

void draw_kill_confirm(tk::Buffer& buf, tk::Rect area, const UiState& st, FrameFeedback& fb);
// Clamps the popup scroll into fb.
void draw_help_popup(tk::Buffer& buf, tk::Rect area, const UiState& st, FrameFeedback& fb);
// Writes section starts, line count, the clamped scroll and the scroll to remember into fb.
// Draws nothing when the selected pid is not in the snapshot.
void draw_detail_popup(tk::Buffer& buf, tk::Rect area, const UiState& st, FrameFeedback& fb);
// The detail popup's body for one agent, before the popup filter; `popup_width` decides
// how far long values are fitted.
std::vector<tk::Line> detail_lines(const AgentRecord& a, const UiState& st, uint16_t popup_width);
// The help text laid out for `width` cells: keys in one column, descriptions in the next
// (wrapped lines start under their description).
std::vector<tk::Line> help_lines(uint16_t width);

void draw_filter_bar(tk::Buffer& buf, tk::Rect area, const UiState& st, FrameFeedback& fb);

}  // namespace korvo::ui
