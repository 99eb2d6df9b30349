// The frame callback: header, body, footer, popup layer.
#include "ui/frame.hpp"

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

#include "ui/palette.hpp"
#include "ui/panels/panels.hpp"
#include "ui/pieces.hpp"
#include "ui/plan_text.hpp"
#include "ui/popups/popups.hpp"
#include "tk/layout.hpp"
#include "tk/widgets.hpp"
#include "util/format.hpp"
#include "util/saturating.hpp"
#include "util/version.hpp"

namespace korvo::ui {
namespace {

using tk::Constraint;
using tk::Length;
using tk::Min;
using tk::Percentage;

// " value " in the item's colour, bold, then "label " in muted.
tk::Line item(std::string_view value, std::string_view label, tk::Color color) {
  return tk::Line({tk::Span(concat({" ", value, " "}), bold_of(color)),
                   tk::Span(concat({label, " "}), tk::fg(palette().muted))});
}

// Items in order of priority, each with its place on the line: the most important ones
// are taken first, one that does not fit in what is left is left out whole (never cut),
// and the taken ones are shown in their places, `separator` between them.
struct Placed {
  tk::Line line;
  int place = 0;
};

tk::Line pack(std::vector<Placed> items, size_t width, const tk::Span& separator) {
  std::vector<Placed> taken;
  size_t used = 0;
  for (Placed& it : items) {
    const size_t w = it.line.width() + (taken.empty() ? 0 : separator.width());
    if (used + w > width) continue;
    used += w;
    taken.push_back(std::move(it));
  }
  std::stable_sort(taken.begin(), taken.end(),
                   [](const Placed& a, const Placed& b) { return a.place < b.place; });
  tk::Line out;
  for (size_t i = 0; i < taken.size(); ++i) {
    if (i > 0 && !separator.content.empty()) out.spans.push_back(separator);
    for (tk::Span& sp : taken[i].line.spans) out.spans.push_back(std::move(sp));
  }
  return out;
}

// The chart column's heights, top to bottom: every panel keeps its minimum first, then the
// rows left go one at a time to the panels still below the height they ask for, top first;
// rows beyond every ask go to the last panel. Too small for the minimums, the last panels
// shrink first.
std::vector<uint16_t> column_heights(uint16_t total, std::initializer_list<uint16_t> wants,
                                     std::initializer_list<uint16_t> mins) {
  std::vector<uint16_t> h(mins);
  const std::vector<uint16_t> want(wants);
  uint32_t left = total;
  for (uint16_t& v : h) {
    v = static_cast<uint16_t>(std::min<uint32_t>(v, left));
    left -= v;
  }
  for (bool grew = true; left > 0 && grew;) {
    grew = false;
    for (size_t i = 0; i < h.size() && left > 0; ++i)
      if (h[i] < want[i]) {
        ++h[i];
        --left;
        grew = true;
      }
  }
  if (!h.empty()) h.back() = static_cast<uint16_t>(h.back() + left);
  return h;
}

std::vector<tk::Rect> stack(tk::Rect area, const std::vector<uint16_t>& heights) {
  std::vector<tk::Rect> out;
  uint16_t y = area.y;
  for (uint16_t hgt : heights) {
    out.push_back(tk::Rect{area.x, y, area.width, hgt});
    y = static_cast<uint16_t>(y + hgt);
  }
  return out;
}

std::string on_off(bool b) { return b ? "on" : "off"; }

void draw_size_message(tk::Buffer& buf, tk::Rect area) {
  std::string msg = "  korvo needs at least 60×16 (have " + std::to_string(area.width) + "×" +
                    std::to_string(area.height) +
                    ").\n  Resize the terminal or use `korvo --once`.";
  tk::Paragraph p;
  p.text = tk::Text::raw(msg, tk::fg(palette().muted));
  p.wrap = tk::Wrap::Words;
  p.render(area, buf);
}

void draw_header(tk::Buffer& buf, tk::Rect area, const UiState& st) {
  bordered(tk::Line()).render(area, buf);
  const tk::Rect inner = tk::Block::inner(area);
  if (inner.empty()) return;
  buf.set_line(inner.x, inner.y, header_line(st, inner.width), inner.width);
}

void draw_body(tk::Buffer& buf, tk::Rect body, const UiState& st, FrameFeedback& fb) {
  fb.sessions_area = tk::Rect{};
  const bool game = st.game.has_value();
  if (game && st.game->zoom) {
    // Nothing under the game can be selected or clicked.
    fb.visible_pids.clear();
    fb.row_map.clear();
    draw_game_panel(buf, body, st, fb);
    return;
  }
  if (buf.area().width >= kChartsWidth) {
    // The table takes 58 % of the width, or more where its activity text would get fewer
    // than 30 cells, leaving the chart column at least kChartsMinWidth.
    const uint16_t w = body.width;
    const uint16_t share = static_cast<uint16_t>((uint32_t{w} * 58 + 50) / 100);
    // The game keeps the usual split: it needs the room more than the activity text.
    const uint16_t left_width = game ? share : std::min<uint16_t>(
        std::max(share, agents_table_width(st, buf.area().width)),
        static_cast<uint16_t>(w > kChartsMinWidth ? w - kChartsMinWidth : 0));
    auto cols = tk::hsplit(body, {Length(left_width), Min(0)});
    auto left = tk::vsplit(cols[0], {Min(8), Length(10)});
    draw_agents_table(buf, left[0], st, fb);
    draw_projects_and_activity(buf, left[1], st, fb);
    if (game) {
      auto right = tk::vsplit(cols[1], {Length(10), Length(10), Length(8), Min(14)});
      draw_cpu_panel(buf, right[0], st, fb);
      draw_memory_panel(buf, right[1], st, fb);
      draw_tokens_panel(buf, right[2], st, fb);
      draw_game_panel(buf, right[3], st, fb);
    } else {
      auto right = stack(cols[1], column_heights(cols[1].height, {10, 10, 8, 8, 6}, {6, 6, 5, 8, 6}));
      draw_cpu_panel(buf, right[0], st, fb);
      draw_memory_panel(buf, right[1], st, fb);
      draw_tokens_panel(buf, right[2], st, fb);
      draw_status_panel(buf, right[3], st, fb);
      fb.sessions_area = right[4];
      draw_sessions_panel(buf, right[4], st, fb);
    }
    return;
  }
  auto rows = tk::vsplit(body, {Min(8), Length(10)});
  draw_agents_table(buf, rows[0], st, fb);
  if (game)
    draw_game_panel(buf, rows[1], st, fb);
  else
    draw_projects_and_activity(buf, rows[1], st, fb);
}

}  // namespace

std::string_view sort_arrow(const UiState& st) {
  return st.descending != (st.sort_key == SortKey::Agent) ? "▼" : "▲";
}

double cache_saving(const UiState& st) {
  double saving = 0.0;
  for (const AgentRecord& a : st.snapshot.agents) {
    if (!a.model || a.tokens_cache_read == 0) continue;
    if (auto price = lookup_price(st.prices, *a.model))
      saving += static_cast<double>(a.tokens_cache_read) / 1e6 * price->input_per_mtok * 0.9;
  }
  return saving;
}

tk::Line header_line(const UiState& st, size_t width) {
  const Palette& p = palette();
  const Snapshot& s = st.snapshot;
  const Aggregates& g = s.aggregates;
  tk::Line line;
  line.spans.emplace_back(" korvo ", bold_of(p.accent));
  line.spans.emplace_back(concat({"v", kVersion, "  "}), tk::fg(p.muted));

  // By priority: what changes what the user sees or must do first (the need-you count,
  // PAUSED, the filter, the note), then the figures of the moment, then the rest.
  std::vector<Placed> items;
  auto add = [&](tk::Line l) {
    const int place = static_cast<int>(items.size());
    items.push_back(Placed{std::move(l), place});
  };
  // Counted from the attention of the rows the table draws (the filter's agents).
  const AgentFilter shown(st.filter, FilterRules{.unicode_lowercase = true, .exact_pid = true});
  size_t need_you = 0;
  for (const AgentRecord& a : s.agents) need_you += a.attention != Attention::none && shown.keeps(a);
  if (need_you > 0)
    add(tk::Line({tk::Span(concat({" ", std::to_string(need_you), " need you "}), bold_of(p.alert)),
                  tk::Span(" ", tk::fg(p.muted))}));
  if (st.paused)
    add(tk::Line({tk::Span(" PAUSED ", tk::fg(tk::kBlack).background(p.waiting).bold()),
                  tk::Span(" ")}));
  if (!st.filter.empty())
    add(tk::Line({tk::Span("filter:" + clean_for_display(st.filter) + "  ", tk::fg(p.waiting))}));
  if (s.note) add(tk::Line({tk::Span("ⓘ " + clean_for_display(*s.note) + "  ", tk::fg(p.muted))}));
  // An agent whose row shows that it needs its user is counted there, not as busy (which
  // counts spawning agents too).
  uint64_t busy_needing = 0;
  for (const AgentRecord& a : s.agents)
    busy_needing += (a.status == AgentStatus::busy || a.status == AgentStatus::spawning) &&
                    a.attention != Attention::none;
  add(item(std::to_string(g.busy - std::min<uint64_t>(g.busy, busy_needing)), "busy", p.busy));
  if (g.cost_usd > 0) add(item(format_cost(g.cost_usd), "cost", p.waiting));
  uint64_t tokens = 0;
  for (const AgentRecord& a : s.agents)
    tokens = sat_add(tokens, token_metric(a, st.token_metric()));
  if (tokens > 0)
    add(item(format_tokens(tokens), st.fresh_tokens ? "tokens·fresh" : "tokens", p.tokens));
  if (auto fullest = fullest_window_text(s.sessions.plan)) add(item(*fullest, "plan", p.waiting));
  add(item(fixed(g.cpu, 1) + "%", "cpu", p.cpu));
  add(item(format_bytes(sat_sub(s.mem_total, s.mem_available)) + "/" + format_bytes(s.mem_total),
           "mem", p.mem));
  add(item(std::to_string(g.active), "agents", p.active));
  // Waiting agents as the rows show them: sessions no live agent writes have no row.
  size_t waiting = 0;
  for (const AgentRecord& a : s.agents) waiting += a.status == AgentStatus::waiting && shown.keeps(a);
  add(item(std::to_string(waiting), "waiting", p.waiting));
  add(item(std::to_string(g.completed), "done", p.done));
  add(item(std::to_string(g.subagents), "subagents", p.spawning));
  add(item(std::to_string(g.project_count), "projects", p.heading));
  add(tk::Line({tk::Span(" sort:" + std::string(sort_key_name(st.sort_key)) +
                             std::string(sort_arrow(st)) + "  group:" + on_off(st.grouped) + "  ",
                         tk::fg(p.muted))}));
  if (const double saving = cache_saving(st); saving >= 0.01)
    add(tk::Line({tk::Span(concat({" ", format_cost(saving), " "}), bold_of(p.active)),
                  tk::Span("cache-saved  ", tk::fg(p.muted))}));

  const size_t lead = line.width();
  tk::Line rest = pack(std::move(items), width > lead ? width - lead : 0, tk::Span(""));
  for (tk::Span& sp : rest.spans) line.spans.push_back(std::move(sp));
  return line;
}

tk::Line footer_line(const UiState& st, size_t width) {
  // "? help" is always kept; the rest go by priority, in their usual places.
  struct Key {
    int place;
    std::string text;
  };
  const std::vector<Key> keys = {
      {1, "? help"},
      {0, "q quit"},
      {2, "s sort(" + std::string(sort_key_name(st.sort_key)) + std::string(sort_arrow(st)) + ")"},
      {8, "/ filter"},
      {10, std::string("p ") + (st.paused ? "resume" : "pause")},
      {12, "Enter detail"},
      {11, "↑↓ select"},
      {3, "S rev"},
      {4, std::string("x tok(") + (st.fresh_tokens ? "fresh" : "cumulative") + ")"},
      {5, "g group(" + on_off(st.grouped) + ")"},
      {9, "K kill"},
      {6, "t tree(" + on_off(st.tree) + ")"},
      {7, "C compact(" + on_off(st.compact) + ")"},
  };
  const tk::Style muted = tk::fg(palette().muted);
  std::vector<Placed> items;
  for (const Key& k : keys) items.push_back(Placed{tk::Line({tk::Span(k.text, muted)}), k.place});
  tk::Line line({tk::Span("  ", muted)});
  tk::Line rest = pack(std::move(items), width > 2 ? width - 2 : 0, tk::Span(" · ", muted));
  for (tk::Span& sp : rest.spans) line.spans.push_back(std::move(sp));
  return line;
}

FrameFeedback draw_frame(tk::Buffer& buf, const UiState& st) {
  FrameFeedback fb = FrameFeedback::from(st);
  const tk::Rect area = buf.area();
  if (area.width < kMinWidth || area.height < kMinHeight) {
    draw_size_message(buf, area);
    // No row is on screen, so no click may pick one.
    fb.row_map.clear();
    fb.sessions_area = tk::Rect{};
    return fb;
  }
  auto parts = tk::vsplit(area, {Length(3), Min(0), Length(1)});
  draw_header(buf, parts[0], st);
  draw_body(buf, parts[1], st, fb);
  buf.set_line(parts[2].x, parts[2].y, footer_line(st, parts[2].width), parts[2].width);
  draw_popup_layer(buf, area, st, fb);
  return fb;
}

}  // namespace korvo::ui
