// The popup layer's dispatcher.
#include "ui/popups/popups.hpp"

namespace korvo::ui {

void draw_popup_layer(tk::Buffer& buf, tk::Rect area, const UiState& st, FrameFeedback& fb) {
  // At most one overlay per frame. Kill confirmation beats help, help beats detail, and the filter
  // bar shows only when none of them is open.
  if (st.kill_confirm)
    draw_kill_confirm(buf, area, st, fb);
  else if (st.help_open)
    draw_help_popup(buf, area, st, fb);
  else if (fb.detail_open)
    draw_detail_popup(buf, area, st, fb);
  else if (st.filter_editing)
    draw_filter_bar(buf, area, st, fb);
}

}  // namespace korvo::ui
