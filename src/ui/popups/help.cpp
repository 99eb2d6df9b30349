// The help popup: every key in one scrollable text, the CLI flags worth knowing and the
// status legend.
#include <algorithm>
#include <vector>

#include "pricing/price_table.hpp"
#include "ui/pieces.hpp"
#include "ui/popups/popups.hpp"
#include "tk/layout.hpp"
#include "util/format.hpp"
#include "util/version.hpp"

namespace korvo::ui {
namespace {

using tk::Line;
using tk::Span;

struct KeyLine {
  const char* key;  // the key cell as shown, 14 cells
  const char* what;
};

constexpr KeyLine kMainKeys[] = {
    {"  q, Ctrl-C   ", "quit (closes popup first if open)"},
    {"  ?, h        ", "toggle this help"},
    {"  p           ", "pause / resume refresh"},
    {"  Enter, Space", "open / close detail popup"},
    {"  r           ", "refresh now"},
    {"  s           ", "cycle sort (smart / cpu / mem / tokens / cost / uptime / agent)"},
    {"  S (capital) ", "reverse sort direction (▼ ↔ ▲)"},
    {"  x           ", "toggle token metric (cumulative ↔ fresh)"},
    {"  g           ", "toggle project grouping"},
    {"  t           ", "toggle tree mode (indented children under each agent)"},
    {"  K (capital) ", "kill the selected agent (y SIGTERM · 9 SIGKILL · n cancel)"},
};
constexpr KeyLine kMoreKeys[] = {
    {"  C (capital) ", "toggle compact rows (hides PID / uptime / chips)"},
    {"  1 – 7       ", "toggle individual columns (PID / CPU / MEM / UP / SUB / TOK / ▍)"},
    {"  /, f        ", "filter (Ctrl-U clears, Ctrl-W deletes word)"},
    {"  Esc         ", "close popup, clear filter"},
    {"  j/k, ↓/↑    ", "move selection — also scrolls open popup"},
    {"  PgUp/PgDn   ", "move 10 rows — also pages open popup"},
    {"  Home/End    ", "first / last agent — jumps in popup"},
    {"  Mouse       ", "click row → select; double-click → detail; wheel → scroll"},
};
constexpr KeyLine kPopupKeys[] = {
    {"  j/k, ↓/↑    ", "scroll body line by line"},
    {"  PgUp/PgDn   ", "page through long content (writing / reading / preview)"},
    {"  g, G        ", "jump to top / bottom (G also re-engages live-tail)"},
    {"  Home/End    ", "jump to top / bottom"},
    {"  n, N        ", "jump to next / previous section header"},
    {"  /           ", "filter popup contents (Esc clears, Enter accepts)"},
    {"  y           ", "copy `agent / pid / cwd / cmd / session` via OSC 52"},
    {"  Wheel       ", "scroll while popup is open"},
};
constexpr KeyLine kFlags[] = {
    {"  --pid PID   ", "open the TUI focused on PID with detail popup showing"},
    {"  --json      ", "machine-readable snapshot (implies --once)"},
    {"  --watch     ", "one summary line per tick — pipes cleanly"},
};
struct LegendLine {
  AgentStatus status;
  const char* what;
};
constexpr LegendLine kLegend[] = {
    {AgentStatus::busy, "process active and writing in last 5s"},
    {AgentStatus::spawning, "Task subagents currently in flight"},
    {AgentStatus::active, "process running recently"},
    {AgentStatus::idle, "process up but quiet for >60s"},
    {AgentStatus::waiting, "no live process, recent session activity"},
    {AgentStatus::completed, "session ended (stop_reason)"},
    {AgentStatus::stale, "last activity older than 24 h"},
};

}  // namespace

std::vector<Line> help_lines() {
  const Palette& p = palette();
  const tk::Style muted = tk::fg(p.muted), heading = tk::fg(p.heading);
  std::vector<Line> out;
  auto keys = [&](const auto& table) {
    for (const KeyLine& k : table)
      out.push_back(Line({Span(k.key, tk::fg(p.spawning)), Span(k.what, muted)}));
  };
  out.push_back(Line({Span("korvo", heading),
                      Span(concat({"  v", kVersion, "  — agent monitor"}), muted)}));
  out.push_back(Line({Span(concat({"  prices as of ", kPriceDataDate, " (", kPriceDataSource,
                                   ") — `--prices PATH` to override"}),
                           muted)}));
  out.emplace_back();
  keys(kMainKeys);
  out.push_back(Line({Span("              lowercase k stays bound to ↑ (vim convention)", muted)}));
  keys(kMoreKeys);
  out.emplace_back();
  out.push_back(Line({Span("  In the detail popup:", heading)}));
  keys(kPopupKeys);
  out.emplace_back();
  out.push_back(Line({Span("  CLI flags worth knowing:", heading)}));
  keys(kFlags);
  out.emplace_back();
  out.push_back(Line({Span("  Status legend:", heading)}));
  for (const LegendLine& l : kLegend) {
    const StatusBadge b = status_badge(l.status);
    out.push_back(Line({Span(concat({"    ", b.icon, " ", b.code, " "}), status_style(l.status)),
                        Span(l.what, muted)}));
  }
  return out;
}

void draw_help_popup(tk::Buffer& buf, tk::Rect area, const UiState&, FrameFeedback& fb) {
  const uint16_t w = std::min<uint16_t>(area.width > 2 ? area.width - 2 : 0, 78);
  const uint16_t h = std::min<uint16_t>(area.height > 2 ? area.height - 2 : 0, 34);
  const tk::Rect r = tk::centered(area, w, h);
  tk::Clear{}.render(r, buf);
  bordered(Line(" Help ")).render(r, buf);
  const tk::Rect inner = tk::Block::inner(r);
  tk::Paragraph text;
  text.text = tk::Text(help_lines());
  text.wrap = tk::Wrap::Words;
  const uint16_t rows = text.line_count(inner.width);
  fb.popup_scroll = std::min<uint16_t>(fb.popup_scroll, rows > inner.height ? rows - inner.height : 0);
  text.scroll = fb.popup_scroll;
  text.render(inner, buf);
  draw_border_scrollbar(buf, r, rows, inner.height, fb.popup_scroll, true);
}

}  // namespace korvo::ui
