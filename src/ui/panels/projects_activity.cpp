// The projects and activity panels, side by side below the agents table.
#include "ui/panels/panels.hpp"
#include "ui/pieces.hpp"
#include "ui/tk/layout.hpp"

namespace korvo::ui {

void draw_projects_and_activity(tk::Buffer& buf, tk::Rect area, const UiState&, FrameFeedback&) {
  auto halves = tk::hsplit(area, {tk::Percentage(50), tk::Percentage(50)});
  bordered(tk::Line({title_span(" Projects ")})).render(halves[0], buf);
  bordered(tk::Line({title_span(" Activity ")})).render(halves[1], buf);
}

}  // namespace korvo::ui
