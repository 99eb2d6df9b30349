// The help popup: every key in one scrollable text, the CLI flags worth knowing and the
// status legend, keys and descriptions in two columns.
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

// Both fields point at string literals, so the key tables can be constexpr.
struct KeyLine {
  const char* key;
  const char* what;
};

// Cells of the key column, and where descriptions start.
constexpr size_t kKeyIndent = 2;
constexpr size_t kKeyWidth = 14;
// This is 2 + 14 + 2 = 18. A key row's cell is exactly this wide, so its description starts here.
constexpr size_t kWhatColumn = kKeyIndent + kKeyWidth + 2;

// Rows appear in the order they are listed here.
constexpr KeyLine kMainKeys[] = {
    {"q, Ctrl-C, F10", "quit (closes popup first if open)"},
    {"Ctrl-Z", "suspend to the shell; fg brings the view back"},
    {"?, h, F1", "toggle this help"},
    {"p", "pause / resume refresh"},
    {"Enter, Space", "open / close detail popup"},
    {"r", "refresh now"},
    {"s, F6", "cycle sort (smart / cpu / mem / tokens / cost / uptime / agent)"},
    {"S", "reverse sort direction (▼ ↔ ▲)"},
    {"x", "toggle token metric (cumulative ↔ fresh)"},
    {"g", "toggle project grouping"},
    {"t", "toggle tree mode (indented children under each agent)"},
    {"K, F9", "kill the selected agent (y SIGTERM · 9 SIGKILL · n cancel); lowercase k "
              "stays bound to ↑"},
    {"C", "toggle compact rows (only PID, CPU, MEM and the ▍ marker)"},
    {"1 – 8", "toggle columns: 1 PID · 2 CPU · 3 MEM · 4 UP · 5 SUB · 6 TOK · 7 ▍ dangerous "
              "flags · 8 COST"},
    {"/, f, F3, F4", "filter (Ctrl-U clears, Ctrl-W deletes word)"},
    {"Esc", "close popup, clear filter"},
    {"j/k, ↓/↑", "move selection — also scrolls open popup"},
    {"PgUp/PgDn", "move 10 rows — also pages open popup"},
    {"Home/End", "first / last agent — jumps in popup"},
    {"Mouse", "click a row → select; click it again → detail; wheel → scroll"},
    {"Click a title", "sort by that column; click it again → reverse"},
};
constexpr KeyLine kPopupKeys[] = {
    {"j/k, ↓/↑", "scroll body line by line"},
    {"PgUp/PgDn", "page through long content (writing / reading / preview)"},
    {"g, G", "jump to top / bottom (G also re-engages live-tail)"},
    {"Home/End", "jump to top / bottom"},
    {"n, N", "jump to next / previous section header"},
    {"/", "filter popup contents (Esc clears, Enter accepts)"},
    {"y", "copy `agent / pid / cwd / cmd / session` via OSC 52"},
    {"Wheel", "scroll while popup is open"},
};
constexpr KeyLine kFlags[] = {
    {"--pid PID", "open the TUI focused on PID with detail popup showing"},
    {"--json", "machine-readable snapshot (implies --once)"},
    {"--watch", "one summary line per tick — pipes cleanly"},
};
// Pairs a status with its rule text; the badge comes from status_badge at draw time.
struct LegendLine {
  AgentStatus status;
  const char* what;
};
// The thresholds the status rule uses.
constexpr LegendLine kLegend[] = {
    {AgentStatus::busy, "session written in the last 30 s, a tool call running, or CPU ≥ 10 %"},
    {AgentStatus::spawning, "Task subagents in flight"},
    {AgentStatus::active, "session written in the last 5 min, or CPU ≥ 3 % while quiet"},
    {AgentStatus::idle, "process up, session quiet for 5 min or more"},
    {AgentStatus::waiting, "no live process; session touched within 24 h, its turn not ended"},
    {AgentStatus::completed, "no live process; the session's turn ended"},
    {AgentStatus::stale, "no live process; last activity older than 24 h"},
};

// What an agent needs from its user, shown in place of its status badge.
struct NeedLine {
  Attention attention;
  const char* what;
};
// Drawn after the status legend, with attention badges and styles.
constexpr NeedLine kNeeds[] = {
    {Attention::approval, "a tool call waits for your approval (no child started, quiet 3 s)"},
    {Attention::limit, "the plan's usage limit was hit; the reset time when it is known"},
    {Attention::login, "the login expired: run /login"},
    {Attention::your_turn, "the turn ended and nothing is pending: your turn"},
};

// `lead` then `what` wrapped at word boundaries to `width`, every wrapped line starting at
// the description's column.
void two_columns(std::vector<Line>& out, Line lead, std::string_view what, tk::Style style,
                 uint16_t width) {
  // The room for wrapping is the width minus the lead column, floored at 8. For example, width 76
  // with an 18-cell lead gives 58. Width 20 gives 8, so those lines run past the width.
  const size_t column = lead.width();
  const uint16_t room =
      static_cast<uint16_t>(width > column + 8 ? width - column : 8);
  std::vector<Line> parts = tk::wrap_line(Line({Span(std::string(what), style)}), room, tk::Wrap::Words);
  // The first wrapped piece joins the lead. Later pieces get column spaces in front, so they line
  // up under the description.
  for (size_t i = 0; i < parts.size(); ++i) {
    Line l = i == 0 ? std::move(lead) : Line({Span(std::string(column, ' '))});
    for (Span& sp : parts[i].spans) l.spans.push_back(std::move(sp));
    out.push_back(std::move(l));
  }
}

}  // namespace

std::vector<Line> help_lines(uint16_t width) {
  const Palette& p = palette();
  const tk::Style muted = tk::fg(p.muted), heading = tk::fg(p.heading);
  std::vector<Line> out;
  // Each key cell is 2 spaces, the key fitted to 14 cells and 2 more spaces: 18 cells, matching
  // kWhatColumn.
  auto keys = [&](const auto& table) {
    for (const KeyLine& k : table) {
      std::string cell = std::string(kKeyIndent, ' ') + fit_left(k.key, kKeyWidth) + "  ";
      two_columns(out, Line({Span(std::move(cell), tk::fg(p.spawning))}), k.what, muted, width);
    }
  };
  out.push_back(Line({Span("korvo", heading),
                      Span(concat({"  v", kVersion, "  — agent monitor"}), muted)}));
  two_columns(out, Line({Span("  ")}),
              concat({"prices as of ", kPriceDataDate, " (", kPriceDataSource,
                      ") — `--prices PATH` to override"}),
              muted, width);
  out.emplace_back();
  keys(kMainKeys);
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
    // The status code is fitted to kWhatColumn − 6 = 12 cells. With a one-cell icon, the 4 + 1 + 1
    // + 12 cells reach column 18, like the key rows.
    std::string cell = concat({"    ", b.icon, " ", fit_left(b.code, kWhatColumn - 6)});
    two_columns(out, Line({Span(std::move(cell), status_style(l.status))}), l.what, muted, width);
  }
  for (const NeedLine& l : kNeeds) {
    const StatusBadge b = attention_badge(l.attention);
    std::string cell = concat({"    ", b.icon, " ", fit_left(b.code, kWhatColumn - 6)});
    two_columns(out, Line({Span(std::move(cell), attention_style(l.attention))}), l.what, muted, width);
  }
  return out;
}

void draw_help_popup(tk::Buffer& buf, tk::Rect area, const UiState&, FrameFeedback& fb) {
  // The popup is 2 cells smaller than the screen in each direction, capped at 78 × 34, and is
  // centred.
  const uint16_t w = std::min<uint16_t>(area.width > 2 ? area.width - 2 : 0, 78);
  const uint16_t h = std::min<uint16_t>(area.height > 2 ? area.height - 2 : 0, 34);
  const tk::Rect r = tk::centered(area, w, h);
  tk::Clear{}.render(r, buf);
  bordered(Line(" Help ")).render(r, buf);
  const tk::Rect inner = tk::Block::inner(r);
  tk::Paragraph text;
  // The lines are built for the inner width. The paragraph wraps with Words again, so line_count
  // counts rows as drawn.
  text.text = tk::Text(help_lines(inner.width));
  text.wrap = tk::Wrap::Words;
  const uint16_t rows = text.line_count(inner.width);
  // The scroll is clamped so the last page ends at the bottom, and it is written back to fb. A
  // body shorter than the inner area pins the scroll at 0.
  fb.popup_scroll = std::min<uint16_t>(fb.popup_scroll, rows > inner.height ? rows - inner.height : 0);
  text.scroll = fb.popup_scroll;
  text.render(inner, buf);
  draw_border_scrollbar(buf, r, rows, inner.height, fb.popup_scroll, true);
}

}  // namespace korvo::ui
