// The frame callback: header, body, footer, popup layer.
#include "ui/frame.hpp"

#include <utility>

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
void item(tk::Line& line, std::string_view value, std::string_view label, tk::Color color) {
  line.spans.emplace_back(concat({" ", value, " "}), bold_of(color));
  line.spans.emplace_back(concat({label, " "}), tk::fg(palette().muted));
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
  buf.set_line(inner.x, inner.y, header_line(st), inner.width);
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
    auto cols = tk::hsplit(body, {Percentage(58), Percentage(42)});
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
      auto right = tk::vsplit(cols[1], {Length(10), Length(10), Length(8), Length(8), Min(6)});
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

tk::Line header_line(const UiState& st) {
  const Palette& p = palette();
  const Snapshot& s = st.snapshot;
  const Aggregates& g = s.aggregates;
  tk::Line line;
  line.spans.emplace_back(" korvo ", bold_of(p.accent));
  line.spans.emplace_back(concat({"v", kVersion, "  "}), tk::fg(p.muted));
  item(line, std::to_string(g.busy), "busy", p.busy);
  if (g.cost_usd > 0) item(line, format_cost(g.cost_usd), "cost", p.waiting);
  uint64_t tokens = 0;
  for (const AgentRecord& a : s.agents)
    tokens = sat_add(tokens, token_metric(a, st.token_metric()));
  if (tokens > 0)
    item(line, format_tokens(tokens), st.fresh_tokens ? "tokens·fresh" : "tokens", p.tokens);
  item(line, fixed(g.cpu, 1) + "%", "cpu", p.cpu);
  item(line, format_bytes(sat_sub(s.mem_total, s.mem_available)) + "/" + format_bytes(s.mem_total),
       "mem", p.mem);
  item(line, std::to_string(g.active), "active", p.active);
  item(line, std::to_string(g.waiting), "waiting", p.waiting);
  item(line, std::to_string(g.completed), "done", p.done);
  item(line, std::to_string(g.subagents), "subagents", p.spawning);
  item(line, std::to_string(g.project_count), "projects", p.heading);
  if (auto fullest = fullest_window_text(s.sessions.plan)) item(line, *fullest, "plan", p.waiting);
  line.spans.emplace_back(" sort:" + std::string(sort_key_name(st.sort_key)) +
                              std::string(sort_arrow(st)) + "  group:" + on_off(st.grouped) + "  ",
                          tk::fg(p.muted));
  if (const double saving = cache_saving(st); saving >= 0.01) {
    line.spans.emplace_back(concat({" ", format_cost(saving), " "}), bold_of(p.active));
    line.spans.emplace_back("cache-saved  ", tk::fg(p.muted));
  }
  if (!st.filter.empty()) line.spans.emplace_back("filter:" + st.filter + "  ", tk::fg(p.waiting));
  if (st.paused)
    line.spans.emplace_back(" PAUSED ", tk::fg(tk::kBlack).background(p.waiting).bold());
  if (s.note) line.spans.emplace_back("  ⓘ " + *s.note + " ", tk::fg(p.muted));
  return line;
}

tk::Line footer_line(const UiState& st) {
  std::string text = "  q quit · ? help · s sort(" + std::string(sort_key_name(st.sort_key)) +
                     std::string(sort_arrow(st)) + ") · S rev · x tok(" +
                     (st.fresh_tokens ? "fresh" : "cumulative") + ") · g group(" +
                     on_off(st.grouped) + ") · t tree(" + on_off(st.tree) + ") · C compact(" +
                     on_off(st.compact) + ") · / filter · K kill · p " +
                     (st.paused ? "resume" : "pause") + " · ↑↓ select · Enter detail";
  return tk::Line({tk::Span(std::move(text), tk::fg(palette().muted))});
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
  buf.set_line(parts[2].x, parts[2].y, footer_line(st), parts[2].width);
  draw_popup_layer(buf, area, st, fb);
  return fb;
}

}  // namespace korvo::ui
