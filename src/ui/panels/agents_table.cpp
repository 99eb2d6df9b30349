// The agents table: one line per visible agent, grouped, filtered and sorted as the state
// says, tree lines for children, and the selection upkeep that keeps the selected pid on a
// visible row. What keys and clicks need later (visible pids, row map, the table's
// selection) goes back through the feedback.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "model/agent_list.hpp"
#include "model/attention_words.hpp"
#include "ui/frame.hpp"
#include "ui/panels/panels.hpp"
#include "ui/pieces.hpp"
#include "util/format.hpp"
#include "util/saturating.hpp"

namespace korvo::ui {
namespace {

using tk::Align;
using tk::Length;
using tk::Line;
using tk::Span;

// Column groups by mask bit; keys 1–8 flip them.
enum ColumnBit : uint8_t {
  kPidColumn = 1,
  kCpuColumn = 2,
  kMemColumn = 4,
  kUptimeColumn = 8,
  kSubColumn = 16,
  kTokensColumn = 32,
  kDangerColumn = 64,
  kCostColumn = 128,
};
// Narrow screens and compact rows keep only the pid (two rows of one agent kind in one
// project would otherwise look the same), cpu, memory and the dangerous marker.
constexpr uint8_t kNarrowMask = kPidColumn | kCpuColumn | kMemColumn | kDangerColumn;
// The activity text gets at least this many cells where the frame can give them.
constexpr uint16_t kDoingMinWidth = 30;
constexpr uint16_t kNarrowWidth = 80;
constexpr size_t kTreeChildren = 5;

struct Group {
  const std::string* project;
  std::vector<const AgentRecord*> agents;
  double cpu = 0;
  uint64_t rss = 0, tokens = 0;
  uint64_t uptime = 0;
  uint32_t subagents = 0;
  double cost = 0;
};

// Largest first; equal (or NaN) falls to the name.
template <typename V>
int larger_first(V a, V b) {
  return a > b ? -1 : (b > a ? 1 : 0);
}

bool group_before(const Group& a, const Group& b, SortKey key) {
  int c = 0;
  switch (key) {
    case SortKey::Smart:
      // A group's first agent leads it: groups with an agent that needs its user come first.
      c = larger_first(attention_index(b.agents.front()->attention),
                       attention_index(a.agents.front()->attention));
      if (c == 0)
        c = larger_first(status_index(b.agents.front()->status),
                         status_index(a.agents.front()->status));
      break;
    case SortKey::Cpu: c = larger_first(a.cpu, b.cpu); break;
    case SortKey::Mem: c = larger_first(a.rss, b.rss); break;
    case SortKey::Uptime: c = larger_first(a.uptime, b.uptime); break;
    case SortKey::Tokens: c = larger_first(a.tokens, b.tokens); break;
    case SortKey::Cost: c = larger_first(a.cost, b.cost); break;
    case SortKey::Agent: break;
  }
  return c != 0 ? c < 0 : *a.project < *b.project;
}

// The kept agents in table order; grouped, one group per project.
std::vector<Group> ordered_groups(const UiState& st) {
  const AgentFilter filter(st.filter, FilterRules{.unicode_lowercase = true, .exact_pid = true});
  std::vector<const AgentRecord*> kept;
  kept.reserve(st.snapshot.agents.size());
  for (const AgentRecord& a : st.snapshot.agents)
    if (filter.keeps(a)) kept.push_back(&a);
  sort_agents(kept, st.sort_key, st.token_metric(), SortRules{});
  if (!st.descending) std::reverse(kept.begin(), kept.end());

  std::vector<Group> groups;
  if (!st.grouped) {
    groups.push_back(Group{nullptr, std::move(kept)});
    return groups;
  }
  for (const AgentRecord* a : kept) {
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const Group& g) { return *g.project == a->project; });
    if (it == groups.end()) it = groups.insert(groups.end(), Group{&a->project, {}});
    Group& g = *it;
    g.agents.push_back(a);
    g.cpu += a->cpu;
    g.rss = sat_add(g.rss, a->rss);
    g.tokens = sat_add(g.tokens, token_metric(*a, st.token_metric()));
    g.uptime = std::max(g.uptime, a->uptime_sec);
    g.subagents = sat_add32(g.subagents, a->subagents);
    g.cost += a->cost_usd;
  }
  std::stable_sort(groups.begin(), groups.end(), [&](const Group& a, const Group& b) {
    return group_before(a, b, st.sort_key);
  });
  if (!st.descending) std::reverse(groups.begin(), groups.end());
  return groups;
}

Line group_line(const Group& g, uint8_t mask) {
  const Palette& p = palette();
  Line l({Span("● ", tk::fg(p.accent)), Span(clean_for_display(*g.project), bold_of(p.accent)),
          Span(concat({"  ", std::to_string(g.agents.size()), g.agents.size() == 1 ? " agent" : " agents",
                       " · ", fixed(g.cpu, 1), "% cpu · ", format_bytes(g.rss), " mem"}),
               tk::fg(p.muted))});
  if (g.subagents != 0) {
    l.spans.emplace_back(concat({"  +", std::to_string(g.subagents)}), bold_of(p.spawning));
    l.spans.emplace_back(" sub", tk::fg(p.muted));
  }
  if (g.tokens != 0) {
    l.spans.emplace_back(concat({"  ", format_tokens(g.tokens)}), bold_of(p.tokens));
    l.spans.emplace_back(" tok", tk::fg(p.muted));
  }
  if ((mask & kCostColumn) && g.cost > 0) {
    l.spans.emplace_back(concat({"  ", format_cost_cell(g.cost, 9)}), bold_of(p.waiting));
    l.spans.emplace_back(" cost", tk::fg(p.muted));
  }
  return l;
}

// The cpu figure in its five cells: one decimal; the figure alone, since a sign would not
// fit from 100 % on and multi-threaded agents pass that often.
std::string cpu_cell(double cpu) {
  std::string t = fixed(cpu, 1);
  return t.size() <= 5 ? t : fixed(cpu, 0);
}

Span activity_span(const AgentRecord& a, uint64_t now_ms) {
  const Palette& p = palette();
  if (a.attention != Attention::none)
    return Span(fit_cells(clean_for_display(attention_words_with_task(a, now_ms)), 80),
                attention_style(a.attention));
  if (a.current_tool) {
    std::string t = clean_for_display(*a.current_tool);
    if (a.current_task) t += concat({": ", fit_cells(clean_for_display(*a.current_task), 60)});
    return Span(std::move(t), bold_of(p.spawning));
  }
  if (a.current_task)
    return Span(fit_cells(clean_for_display(*a.current_task), 70), tk::fg(p.heading));
  if (a.status == AgentStatus::idle && a.session_age_ms)
    return Span(concat({"(idle ", format_duration(*a.session_age_ms / 1000), ")"}), tk::fg(p.muted));
  if (a.status == AgentStatus::waiting) return Span("(awaiting input)", tk::fg(p.waiting));
  if (a.status == AgentStatus::completed) return Span("(session ended)", tk::fg(p.done));
  return Span(fit_cells(clean_for_display(a.cmdline), 80), tk::fg(p.muted));
}

// The columns shown for `mask`, their titles, and one agent's cells in the same order.
std::vector<tk::Column> columns_for(uint8_t mask) {
  std::vector<tk::Column> cs = {{Length(6)}, {Length(10)}};
  if (mask & kPidColumn) cs.push_back({Length(7), Align::Right});
  if (mask & kCpuColumn) {
    cs.push_back({Length(5), Align::Right});
    cs.push_back({Length(4)});
  }
  if (mask & kMemColumn) cs.push_back({Length(5), Align::Right});
  if (mask & kUptimeColumn) cs.push_back({Length(6), Align::Right});
  if (mask & kSubColumn) cs.push_back({Length(3)});
  if (mask & kTokensColumn) cs.push_back({Length(5), Align::Right});
  if (mask & kCostColumn) cs.push_back({Length(7), Align::Right});
  cs.push_back({tk::Min(0)});
  return cs;
}

// A column title and the sort a click on it asks for (none for columns without a sort).
struct Title {
  const char* text;
  std::optional<SortKey> sort;
};

std::vector<Title> titles_for(uint8_t mask) {
  std::vector<Title> ts = {{"STATUS", SortKey::Smart}, {" AGENT", SortKey::Agent}};
  if (mask & kPidColumn) ts.push_back({"PID", std::nullopt});
  if (mask & kCpuColumn) {
    ts.push_back({"CPU%", SortKey::Cpu});
    ts.push_back({"", SortKey::Cpu});
  }
  if (mask & kMemColumn) ts.push_back({"MEM", SortKey::Mem});
  if (mask & kUptimeColumn) ts.push_back({"UP", SortKey::Uptime});
  if (mask & kSubColumn) ts.push_back({"SUB", std::nullopt});
  if (mask & kTokensColumn) ts.push_back({"TOK", SortKey::Tokens});
  if (mask & kCostColumn) ts.push_back({"COST", SortKey::Cost});
  ts.push_back({"DOING", std::nullopt});
  return ts;
}

uint8_t shown_mask(const UiState& st, uint16_t screen_width) {
  return screen_width < kNarrowWidth || st.compact ? kNarrowMask : st.column_mask;
}

std::vector<Line> agent_cells(const AgentRecord& a, uint8_t mask, TokenMetric metric, uint64_t now_ms) {
  const Palette& p = palette();
  const StatusBadge badge = row_badge(a);
  std::vector<Line> cells;
  cells.reserve(11);
  cells.push_back(Line({Span(concat({badge.icon, " ", badge.code}), row_badge_style(a))}));
  cells.push_back(Line({(mask & kDangerColumn) && a.dangerous ? Span("▍", bold_of(p.alert))
                                                              : Span(" "),
                        Span(fit_cells(clean_for_display(a.label), 9),
                             bold_of(agent_color(a.label)))}));
  if (mask & kPidColumn) {
    if (a.host.starts_with("wsl:")) {
      cells.push_back(Line({Span("w", bold_of(p.tokens)),
                            Span(std::to_string(shown_pid(a)), tk::fg(p.muted))}));
    } else {
      cells.push_back(Line({Span(std::to_string(a.pid), tk::fg(p.muted))}));
    }
  }
  if (mask & kCpuColumn) {
    const tk::Style level = bold_of(cpu_level_color(a.cpu));
    cells.push_back(Line({Span(cpu_cell(a.cpu), level)}));
    const double filled = std::isfinite(a.cpu) ? std::round(a.cpu / 100.0 * 4.0) : 0.0;
    Line bar;
    append_bar(bar, static_cast<size_t>(std::clamp(filled, 0.0, 4.0)), 4, level);
    cells.push_back(std::move(bar));
  }
  if (mask & kMemColumn) cells.push_back(Line({Span(format_bytes(a.rss), tk::fg(p.mem))}));
  if (mask & kUptimeColumn)
    cells.push_back(Line({Span(format_duration(a.uptime_sec), tk::fg(p.muted))}));
  if (mask & kSubColumn) {
    cells.push_back(a.subagents == 0 ? Line()
                                     : Line({Span(concat({"+", std::to_string(std::min(a.subagents, 99u))}),
                                                  bold_of(p.spawning))}));
  }
  if (mask & kTokensColumn) {
    const uint64_t t = token_metric(a, metric);
    cells.push_back(t == 0 ? Line() : Line({Span(format_tokens_cell(t, 5), tk::fg(p.tokens))}));
  }
  if (mask & kCostColumn)
    cells.push_back(Line({Span(format_cost_cell(a.cost_usd, 7), tk::fg(p.waiting))}));
  cells.push_back(Line({activity_span(a, now_ms)}));
  return cells;
}

tk::TableRow tree_row(const ChildProcess& c, bool last, tk::Style background) {
  tk::TableRow r;
  r.line = Line({Span(concat({"    ", last ? "└─" : "├─", " ", clean_for_display(c.name), " (",
                              std::to_string(c.pid), ")"}),
                      tk::fg(palette().muted))});
  r.style = background;
  return r;
}

std::string empty_text(const UiState& st) {
  if (st.snapshot.agents.empty())
    return "  (no agents detected — try `korvo --list-builtins` or set $KORVO_MATCH)";
  if (!st.filter.empty()) return concat({"  (no agents match \"", st.filter, "\" — Esc to clear)"});
  return "  (no rows)";
}

}  // namespace

uint16_t agents_table_width(const UiState& st, uint16_t screen_width) {
  uint16_t cells = 2;  // the borders
  const std::vector<tk::Column> cs = columns_for(shown_mask(st, screen_width));
  for (const tk::Column& c : cs) cells = static_cast<uint16_t>(cells + c.width.value + 1);
  return static_cast<uint16_t>(cells - 1 + kDoingMinWidth);
}

void draw_agents_table(tk::Buffer& buf, tk::Rect area, const UiState& st, FrameFeedback& fb) {
  const Palette& p = palette();
  const uint16_t screen_width = buf.area().width;
  Line title({title_span(" Agents ")});
  if (screen_width < kChartsWidth)
    title.spans.emplace_back("▸ charts hidden — need ≥100 cols ", tk::fg(p.muted));
  bordered(std::move(title)).render(area, buf);
  tk::Rect inner = tk::Block::inner(area);

  const uint8_t mask = shown_mask(st, screen_width);
  tk::Table table;
  table.columns = columns_for(mask);
  table.highlight_style = selection_style();
  std::vector<uint32_t> pids;
  std::vector<size_t> lines;  // the table line of each pid
  size_t index = 0;
  for (const Group& g : ordered_groups(st)) {
    const bool grouped = g.project != nullptr;
    if (grouped) {
      const tk::Style zebra = tk::bg(index % 2 == 0 ? p.row_even : p.row_odd);
      table.rows.push_back(tk::TableRow{group_line(g, mask), zebra});
    }
    for (size_t j = 0; j < g.agents.size(); ++j) {
      const AgentRecord& a = *g.agents[j];
      const size_t parity = grouped ? index : j;
      const tk::Style zebra = tk::bg(parity % 2 == 0 ? p.row_even : p.row_odd);
      pids.push_back(a.pid);
      lines.push_back(table.rows.size());
      table.rows.push_back(tk::TableRow{Line(), zebra, agent_cells(a, mask, st.token_metric(), st.snapshot.now)});
      if (!st.tree) continue;
      const size_t shown = std::min(a.children.size(), kTreeChildren);
      for (size_t c = 0; c < shown; ++c)
        table.rows.push_back(tree_row(a.children[c], c + 1 == shown, zebra));
    }
    ++index;
  }

  // Until the first snapshot arrives there is nothing to check the selection against: a
  // --pid given on the command line keeps its popup open for it.
  const bool received = st.snapshot.now != 0 || !st.snapshot.agents.empty();
  auto at = fb.selected_pid ? std::find(pids.begin(), pids.end(), *fb.selected_pid) : pids.end();
  if (received && at == pids.end()) {
    if (fb.selected_pid) fb.detail_open = false;
    fb.selected_pid = pids.empty() ? std::nullopt : std::optional<uint32_t>(pids.front());
    at = pids.begin();
  }
  if (at != pids.end()) {
    fb.table.selected = lines[static_cast<size_t>(at - pids.begin())];
  } else {
    fb.table.selected.reset();
    fb.table.offset = 0;
  }

  fb.title_hits.clear();
  if (pids.empty()) {
    table.columns.clear();
    table.rows = {tk::TableRow{Line({Span(empty_text(st), tk::fg(p.muted))}), {}}};
  } else if (inner.height >= 2) {
    // The title row, laid out in the same columns as the cells below it.
    const std::vector<Title> titles = titles_for(mask);
    tk::Table heads;
    heads.columns = table.columns;
    tk::TableRow row;
    for (const Title& t : titles) {
      const bool sorted = t.sort == st.sort_key && t.text[0] != '\0';
      row.cells.push_back(Line({Span(t.text, bold_of(sorted ? p.accent : p.muted))}));
    }
    heads.rows.push_back(std::move(row));
    const tk::Rect head_area{inner.x, inner.y, inner.width, 1};
    tk::TableState none;
    heads.render(head_area, buf, none);
    const auto spans = heads.column_spans(head_area);
    for (size_t i = 0; i < spans.size() && i < titles.size(); ++i)
      if (titles[i].sort)
        fb.title_hits.push_back(TitleHit{inner.y, spans[i].first, spans[i].second, *titles[i].sort});
    inner.y = static_cast<uint16_t>(inner.y + 1);
    inner.height = static_cast<uint16_t>(inner.height - 1);
  }

  // When not every row fits, the last line tells how many agents are below the view.
  tk::Rect rows_area = inner;
  const bool overflow = table.rows.size() > inner.height && inner.height >= 2;
  if (overflow) rows_area.height = static_cast<uint16_t>(inner.height - 1);
  table.render(rows_area, buf, fb.table);
  if (overflow) {
    const size_t end = fb.table.offset + rows_area.height;
    const size_t below = static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](size_t k) { return k >= end; }));
    if (below == 0) {
      rows_area = inner;
      table.render(rows_area, buf, fb.table);
    } else {
      const uint16_t y = static_cast<uint16_t>(inner.y + rows_area.height);
      buf.set_style(tk::Rect{inner.x, y, inner.width, 1}, tk::Style{});
      buf.set_line(inner.x, y,
                   Line({Span(concat({" … ", std::to_string(below), " more — PgDn"}),
                              tk::fg(p.muted))}),
                   inner.width);
    }
  }

  // Rows as drawn, after the table scrolled its selection into view: a click must land on
  // the agent it points at.
  fb.visible_pids = pids;
  fb.row_map.clear();
  for (size_t i = 0; i < pids.size(); ++i) {
    const size_t k = lines[i];
    if (k >= fb.table.offset && k < fb.table.offset + rows_area.height)
      fb.row_map.push_back(
          RowMapEntry{static_cast<uint16_t>(rows_area.y + (k - fb.table.offset)), pids[i]});
  }
}

}  // namespace korvo::ui
