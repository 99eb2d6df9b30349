// Pieces every panel and popup draws with, kept in one place: the bordered block, titles,
// the status badge style, the agent colour and the CPU level colour.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "model/agent.hpp"
#include "model/status.hpp"
#include "ui/palette.hpp"
#include "tk/style.hpp"
#include "tk/text.hpp"
#include "tk/widgets.hpp"

namespace korvo::ui {

// A block with rounded borders on all sides in `accent` (or `border`), titled `title`.
tk::Block bordered(tk::Line title, tk::Color border);
tk::Block bordered(tk::Line title);

// A panel title: the name in `heading`, bold.
tk::Span title_span(std::string_view name);

// The colour role of a status, also used for counts of the same name.
tk::Color status_color(AgentStatus s);
// The status colour with the badge's bold or dim.
tk::Style status_style(AgentStatus s);

// The colour of an attention kind (alert, warm, waiting) and the style of its badge.
tk::Color attention_color(Attention a);
tk::Style attention_style(Attention a);
// The badge of a row: the attention's while the agent needs its user, else the status's.
StatusBadge row_badge(const AgentRecord& a);
tk::Style row_badge_style(const AgentRecord& a);

// agent1 … agent6 or heading by label, with a hash for labels not in the table.
tk::Color agent_color(std::string_view label);

// hot at or above 50 %, warm at or above 10, cool at or above 1, muted below or not finite.
tk::Color cpu_level_color(double cpu);

// `text` cut to at most `n` terminal cells, its last cell "…" when it had to be cut. Cells,
// not code points: a wide character takes two, so a cut column never spills over the next.
std::string fit_cells(std::string_view text, size_t n);
// fit_cells, then spaces up to `n` cells: a left-aligned column of exactly `n` cells.
std::string fit_left(std::string_view text, size_t n);
// `text` after spaces up to `n` cells (a wider text is kept whole): a right-aligned column.
std::string align_right(std::string_view text, size_t n);

// A bar of `width` cells: `filled` (at most `width`) cells "█" in `fill`, then the rest
// `empty` glyphs in `track`.
void append_bar(tk::Line& line, size_t filled, size_t width, tk::Style fill,
                std::string_view empty = "·");

// The pid as shown: WSL agents' pids are their low 24 bits.
inline uint32_t shown_pid(const AgentRecord& a) {
  return a.host.starts_with("wsl:") ? a.pid & 0xFFFFFFu : a.pid;
}

// A vertical scrollbar over the right border of a bordered block (between its corners):
// track "│" in `track`, thumb "█" in `accent` (bold when asked). Nothing when `content`
// rows fit in `viewport`.
void draw_border_scrollbar(tk::Buffer& buf, tk::Rect block, size_t content, size_t viewport,
                           size_t position, bool bold_thumb);

// Shorthands for the palette roles as styles.
inline tk::Style fg_of(tk::Color c) { return tk::fg(c); }
inline tk::Style bold_of(tk::Color c) { return tk::fg(c).bold(); }

// The selected row: the selection background, bold; without colours, reverse video in the
// terminal's own colours over every cell (grey text on a grey bar would not read).
tk::Style selection_style();

}  // namespace korvo::ui
