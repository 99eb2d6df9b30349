// The screen's colours: thirty named roles, one palette per theme, chosen once per process.
// Drawing code asks for a role, never for a literal colour.
#pragma once

#include <string_view>

#include "tk/style.hpp"

namespace korvo::ui {

struct Palette {
  tk::Color accent;     // header and game titles, borders, inverted labels, scrollbar thumbs
  tk::Color track;      // empty bar cells, scrollbar tracks
  tk::Color heading;    // panel titles, emphasised values, task texts
  tk::Color muted;      // labels, secondary text, the footer
  tk::Color selection;  // background of the selected agent line
  tk::Color row_even;   // zebra backgrounds
  tk::Color row_odd;
  tk::Color busy;  // the seven statuses, also their counts
  tk::Color spawning;
  tk::Color active;
  tk::Color idle;
  tk::Color waiting;
  tk::Color done;
  tk::Color stale;
  tk::Color cpu;  // values of these kinds
  tk::Color mem;
  tk::Color tokens;
  tk::Color mem_other;  // the memory split bar
  tk::Color mem_agents;
  tk::Color mem_free;
  tk::Color alert;  // the dangerous-flag marker
  tk::Color hot;    // CPU levels: >= 50, >= 10, >= 1 percent
  tk::Color warm;
  tk::Color cool;
  tk::Color agent1;  // agent label colours
  tk::Color agent2;
  tk::Color agent3;
  tk::Color agent4;
  tk::Color agent5;
  tk::Color agent6;

  friend bool operator==(const Palette&, const Palette&) = default;
};

// The palette a theme name stands for: "default", "light", "dracula", "nord", "gruvbox",
// "mono" or "monochrome", "no-color" (ASCII case ignored); anything else is default.
const Palette& palette_named(std::string_view name);

// Installs the palette of `name` unless one is installed already: the first selection, or
// the first read, fixes the palette for the rest of the process.
void select_theme(std::string_view name);

// The installed palette; the default one when nothing was selected before.
const Palette& palette();

}  // namespace korvo::ui
