// The detail popup: everything known about the selected agent.
#include <algorithm>

#include "ui/pieces.hpp"
#include "ui/popups/popups.hpp"
#include "ui/tk/layout.hpp"
#include "util/format.hpp"

namespace korvo::ui {

void draw_detail_popup(tk::Buffer& buf, tk::Rect area, const UiState& st, FrameFeedback& fb) {
  const AgentRecord* a = fb.selected_pid ? st.agent(*fb.selected_pid) : nullptr;
  if (a == nullptr) return;
  const uint16_t W = area.width, H = area.height;
  const uint16_t w = std::min<uint16_t>(W > 2 ? W - 2 : 0, std::max<uint16_t>(W * 8 / 10, 60));
  const uint16_t h = std::min<uint16_t>(H > 2 ? H - 2 : 0, std::max<uint16_t>(H * 9 / 10, 20));
  const tk::Rect r{static_cast<uint16_t>(area.x + (W - w) / 2),
                   static_cast<uint16_t>(area.y + (H - h) / 2), w, h};
  tk::Clear{}.render(r, buf);
  const tk::Style status = status_style(a->status);
  const StatusBadge badge = status_badge(a->status);
  tk::Line title(
      {tk::Span(concat({" ", badge.icon, " ", badge.code, " "}), status),
       tk::Span(concat({a->label, " "}), bold_of(agent_color(a->label))),
       tk::Span(concat({"pid ", std::to_string(a->pid), " "}), tk::fg(palette().muted))});
  bordered(std::move(title)).render(r, buf);
  fb.remember_scroll = std::make_pair(a->pid, fb.popup_scroll);
}

}  // namespace korvo::ui
