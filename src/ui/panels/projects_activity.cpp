// The projects and activity panels, side by side below the agents table.
#include <time.h>

#include <algorithm>
#include <cmath>

#include "ui/panels/panels.hpp"
#include "ui/pieces.hpp"
#include "tk/layout.hpp"
#include "util/format.hpp"

namespace korvo::ui {
namespace {

// The zebra background of list line i.
tk::Style zebra(size_t i) { return tk::bg(i % 2 == 0 ? palette().row_even : palette().row_odd); }

// The rows from the top, or `empty_text` in muted when there are none.
void draw_table(tk::Buffer& buf, tk::Rect inner, std::vector<tk::TableRow> rows,
                std::string_view empty_text) {
  // With no rows, one muted line of empty_text takes their place, so an empty list still shows why
  // it is empty.
  if (rows.empty())
    rows.push_back({tk::Line({{std::string(empty_text), tk::fg(palette().muted)}}), {}});
  // The state is fresh on every call, so the table is always drawn from its first row and no
  // offset carries over between frames.
  tk::TableState from_top;
  tk::Table{std::move(rows), {}}.render(inner, buf, from_top);
}

// The project's most pressing live status, as a dot.
tk::Span project_dot(const ProjectSummary& pr) {
  // The order of this list sets the precedence: busy beats spawning, spawning beats active, active
  // beats idle. For example, a project with 2 idle and 1 active agent gets the active icon.
  // Waiting, completed and stale never pick the dot.
  for (AgentStatus s :
       {AgentStatus::busy, AgentStatus::spawning, AgentStatus::active, AgentStatus::idle}) {
    // The counts are keyed by status text, so the enum goes through status_text first. A key that
    // is present with a count of 0 counts as absent.
    auto it = pr.statuses.find(std::string(status_text(s)));
    if (it != pr.statuses.end() && it->second > 0)
      return tk::Span(concat({status_badge(s).icon, " "}), status_style(s));
  }
  // None of the four live statuses has a positive count, so a dim dot in the stale colour keeps
  // the column aligned.
  return tk::Span("· ", tk::fg(palette().stale).dim());
}

void draw_projects(tk::Buffer& buf, tk::Rect area, const Snapshot& s) {
  const Palette& p = palette();
  bordered(tk::Line({title_span(" Projects ")})).render(area, buf);
  const tk::Rect inner = tk::Block::inner(area);
  std::vector<tk::TableRow> rows;
  // Rows stop at the inner height as well as at the project count, so projects past the last
  // visible line are not drawn at all.
  for (size_t i = 0; i < s.projects.size() && i < inner.height; ++i) {
    const ProjectSummary& pr = s.projects[i];
    const tk::Color level = cpu_level_color(pr.cpu);
    tk::Line line;
    line.spans.push_back(project_dot(pr));
    line.spans.emplace_back(fit_left(clean_for_display(pr.project), 14), tk::fg(p.heading));
    line.spans.emplace_back(align_right(std::to_string(pr.agents), 2), tk::fg(p.muted));
    line.spans.emplace_back(" ");
    line.spans.emplace_back(align_right(fixed(pr.cpu, 1) + "%", 6), tk::fg(level));
    line.spans.emplace_back(" ");
    // Full scale is 100 %, which fills all 12 cells. For example, 37.5 % gives 37.5 / 100 × 12 =
    // 4.5, which rounds to 5 cells. Above 100 % the bar is capped at 12 cells. Zero, negative and
    // NaN CPU fail the `cells > 0` test and draw no filled cell.
    const double cells = std::round(pr.cpu / 100.0 * 12.0);
    append_bar(line, cells > 0 ? static_cast<size_t>(std::min(cells, 12.0)) : 0, 12, tk::fg(level),
               " ");
    // The subagent count is added only when it is nonzero, after the bar, so rows without
    // subagents keep the same width.
    if (pr.subagents != 0)
      line.spans.emplace_back(" +" + std::to_string(pr.subagents), bold_of(p.spawning));
    rows.push_back({std::move(line), zebra(i)});
  }
  draw_table(buf, inner, std::move(rows), "  (no projects)");
}

std::string clock_time(uint64_t ms) {
  const time_t t = static_cast<time_t>(ms / 1000);
  struct tm local {};
  char out[16] = "??:??:??";
  if (localtime_r(&t, &local)) strftime(out, sizeof out, "%H:%M:%S", &local);
  return out;
}

void draw_activity(tk::Buffer& buf, tk::Rect area, const Snapshot& s) {
  const Palette& p = palette();
  bordered(tk::Line({title_span(" Activity ")})).render(area, buf);
  const tk::Rect inner = tk::Block::inner(area);
  const tk::Style muted = tk::fg(p.muted);
  std::vector<tk::TableRow> rows;
  // The log keeps up to 300 events, oldest first; show the newest that fit, still in time order,
  // so a spawn or exit of this pass is always on screen.
  const size_t shown = std::min<size_t>(s.activity.size(), inner.height);
  // This is the index of the oldest event shown. For example, 300 events and 8 lines give first =
  // 292, so events 292–299 are drawn. The zebra stripes follow the screen line i, not the event
  // index.
  const size_t first = s.activity.size() - shown;
  for (size_t i = 0; i < shown; ++i) {
    const ActivityEvent& e = s.activity[first + i];
    const bool spawn = e.kind == ActivityKind::spawn;
    tk::Line line;
    line.spans.emplace_back(clock_time(e.t) + "  ", muted);
    line.spans.push_back(spawn ? tk::Span("●", bold_of(p.busy)) : tk::Span("◌", muted));
    line.spans.emplace_back(spawn ? " spawn  " : " exit   ", muted);
    line.spans.emplace_back(fit_left(clean_for_display(e.label), 12), tk::fg(agent_color(e.label)));
    // The pid is padded to 7 cells so that the cwd, when present, starts in the same column on
    // each line.
    line.spans.emplace_back(" pid " + fit_left(std::to_string(e.pid), 7), muted);
    if (e.cwd) line.spans.emplace_back("  " + clean_for_display(*e.cwd), tk::fg(p.heading));
    rows.push_back({std::move(line), zebra(i)});
  }
  draw_table(buf, inner, std::move(rows), "  (no recent events)");
}

}  // namespace

// The feedback is not touched: neither panel here has state that later keys need.
void draw_projects_and_activity(tk::Buffer& buf, tk::Rect area, const UiState& st, FrameFeedback&) {
  auto halves = tk::hsplit(area, {tk::Percentage(50), tk::Percentage(50)});
  draw_projects(buf, halves[0], st.snapshot);
  draw_activity(buf, halves[1], st.snapshot);
}

}  // namespace korvo::ui
