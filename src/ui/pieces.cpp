// Shared drawing pieces.
#include "ui/pieces.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace korvo::ui {

// The title is moved into the block. Only the border colour varies between the two overloads.
tk::Block bordered(tk::Line title, tk::Color border) {
  tk::Block b;
  b.title = std::move(title);
  b.border_style = tk::fg(border);
  return b;
}

// Accent is the border colour whenever none is given.
tk::Block bordered(tk::Line title) { return bordered(std::move(title), palette().accent); }

tk::Span title_span(std::string_view name) {
  return tk::Span(std::string(name), bold_of(palette().heading));
}

// Each enumerator returns inside the switch. The trailing return only catches a value outside the
// enum, which gets the idle colour.
tk::Color status_color(AgentStatus s) {
  const Palette& p = palette();
  switch (s) {
    case AgentStatus::busy:
      return p.busy;
    case AgentStatus::spawning:
      return p.spawning;
    case AgentStatus::active:
      return p.active;
    case AgentStatus::idle:
      return p.idle;
    case AgentStatus::waiting:
      return p.waiting;
    case AgentStatus::completed:
      return p.done;
    case AgentStatus::stale:
      return p.stale;
  }
  return p.idle;
}

// The badge's emphasis decides whether bold or dim is applied on top of the status colour.
tk::Style status_style(AgentStatus s) {
  tk::Style st = tk::fg(status_color(s));
  switch (status_badge(s).emphasis) {
    case Emphasis::Bold:
      st.bold();
      break;
    case Emphasis::Dim:
      st.dim();
      break;
    case Emphasis::None:
      break;
  }
  return st;
}

// Approval and login share the alert colour. None breaks out to muted.
tk::Color attention_color(Attention a) {
  const Palette& p = palette();
  switch (a) {
    case Attention::approval:
    case Attention::login: return p.alert;
    case Attention::limit: return p.warm;
    case Attention::your_turn: return p.waiting;
    case Attention::none: break;
  }
  return p.muted;
}

// Only a Bold emphasis is applied here. Any other emphasis leaves the plain colour.
tk::Style attention_style(Attention a) {
  tk::Style st = tk::fg(attention_color(a));
  if (attention_badge(a).emphasis == Emphasis::Bold) st.bold();
  return st;
}

// This uses the same condition as row_badge_style below, so a row's icon and its style always come
// from the same source.
StatusBadge row_badge(const AgentRecord& a) {
  return a.attention == Attention::none ? status_badge(a.status) : attention_badge(a.attention);
}

tk::Style row_badge_style(const AgentRecord& a) {
  return a.attention == Attention::none ? status_style(a.status) : attention_style(a.attention);
}

// A label in the table gets a fixed role, and role 0 maps to heading. The match is exact and
// case-sensitive.
tk::Color agent_color(std::string_view label) {
  const Palette& p = palette();
  const tk::Color agents[] = {p.agent1, p.agent2, p.agent3, p.agent4, p.agent5, p.agent6};
  struct Entry {
    std::string_view label;
    int role;  // 1 … 6, 0 = heading
  };
  static constexpr Entry kTable[] = {
      {"llm", 1},          {"gemini", 1}, {"copilot", 1},     {"cody", 2},   {"opencode", 2},
      {"cursor-agent", 2}, {"amp", 3},    {"goose", 3},       {"ollama", 3}, {"block-goose", 3},
      {"aider", 4},        {"crush", 4},  {"mods", 5},        {"codex", 5},  {"openai-codex", 5},
      {"sgpt", 6},         {"claude", 6}, {"claude-code", 6}, {"fabric", 0}, {"continue", 0},
  };
  for (const Entry& e : kTable)
    if (e.label == label) return e.role == 0 ? p.heading : agents[e.role - 1];
  // Other labels hash to one of the six colours, the same one on every run. For example, "ab"
  // gives h = 97×31 + 98 = 3105, and 3105 % 6 = 3, so it gets agent4.
  uint32_t h = 0;
  for (unsigned char b : label) h = h * 31u + b;
  return agents[h % 6];
}

tk::Color cpu_level_color(double cpu) {
  const Palette& p = palette();
  // NaN and infinities get muted. A negative value also falls through to muted at the end.
  if (!std::isfinite(cpu)) return p.muted;
  if (cpu >= 50.0) return p.hot;
  if (cpu >= 10.0) return p.warm;
  if (cpu >= 1.0) return p.cool;
  return p.muted;
}

std::string fit_cells(std::string_view text, size_t n) {
  // A width of zero gives an empty string before any text is walked.
  if (n == 0) return {};
  // One walk that stops at the cut, so a long command line costs only the cells shown.
  std::string out, last;  // `last`: what fills the final cell when nothing follows it
  size_t used = 0;
  bool over = false;
  tk::for_each_grapheme(text, [&](const tk::Grapheme& g) {
    if (used + g.width > n) {
      over = true;
      return false;
    }
    (used + g.width <= n - 1 ? out : last).append(g.text);
    used += g.width;
    return true;
  });
  return over ? out + "…" : out + last;
}

std::string fit_left(std::string_view text, size_t n) {
  std::string out = fit_cells(text, n);
  // The padding uses the width of the cut text. The min keeps the subtraction from wrapping when
  // the text is already n cells wide.
  out.append(n - std::min(n, tk::text_width(out)), ' ');
  return out;
}

std::string align_right(std::string_view text, size_t n) {
  const size_t w = tk::text_width(text);
  // A text wider than n gets no spaces, because n - min(n, w) is 0.
  std::string out(n - std::min(n, w), ' ');
  out.append(text);
  return out;
}

void append_bar(tk::Line& line, size_t filled, size_t width, tk::Style fill,
                std::string_view empty) {
  filled = std::min(filled, width);
  std::string on, off;
  // Three bytes are reserved per filled cell, because "█" is three bytes in UTF-8.
  on.reserve(filled * 3);
  for (size_t i = 0; i < filled; ++i) on += "█";
  for (size_t i = filled; i < width; ++i) off += empty;
  // Empty parts push no span, so a bar at 0 or at full width adds a single span.
  if (!on.empty()) line.spans.emplace_back(std::move(on), fill);
  if (!off.empty()) line.spans.emplace_back(std::move(off), tk::fg(palette().track));
}

void draw_border_scrollbar(tk::Buffer& buf, tk::Rect block, size_t content, size_t viewport,
                           size_t position, bool bold_thumb) {
  // A height under 3 leaves no rows between the corners to draw on.
  if (content <= viewport || block.width == 0 || block.height < 3) return;
  tk::Scrollbar bar;
  bar.content_length = content;
  bar.viewport_length = viewport;
  bar.position = position;
  bar.track_style = tk::fg(palette().track);
  bar.thumb_style = tk::fg(palette().accent);
  if (bold_thumb) bar.thumb_style.bold();
  // The bar uses the right border column, from below the top corner to above the bottom one. A
  // block 10 rows tall gets 8 rows of scrollbar.
  bar.render(tk::Rect{static_cast<uint16_t>(block.right() - 1), static_cast<uint16_t>(block.y + 1),
                      1, static_cast<uint16_t>(block.height - 2)},
             buf);
}

tk::Style selection_style() {
  const Palette& p = palette();
  // The no-color palette drops both colours for the terminal defaults and removes dim, so the
  // reverse video stays readable.
  if (p == palette_named("no-color"))
    return tk::Style{}.foreground(tk::kReset).background(tk::kReset).reversed().bold().remove(tk::kDim);
  return tk::bg(p.selection).bold();
}

}  // namespace korvo::ui
