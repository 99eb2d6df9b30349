// The shared drawing pieces: agent colours (table and hash), CPU levels, status styles.
#include "ui/pieces.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace korvo::ui {
namespace {

// Known labels map to fixed palette slots, "fabric" and "continue" take the heading colour, other
// labels go through the hash, and the empty label lands on agent1.
TEST(Pieces, AgentColourTableAndHash) {
  const Palette& p = palette();
  EXPECT_EQ(agent_color("claude"), p.agent6);
  EXPECT_EQ(agent_color("openai-codex"), p.agent5);
  EXPECT_EQ(agent_color("block-goose"), p.agent3);
  EXPECT_EQ(agent_color("fabric"), p.heading);
  EXPECT_EQ(agent_color("continue"), p.heading);
  // "zed": ((122 × 31 + 101) × 31 + 100) mod 6 = 5 → agent6.
  EXPECT_EQ(agent_color("zed"), p.agent6);
  EXPECT_EQ(agent_color(""), p.agent1);
}

TEST(Pieces, CpuLevelsAndStatusStyles) {
  const Palette& p = palette();
  struct Case {
    double cpu;
    tk::Color c;
  };
  // The cases sit on each side of the 50, 10 and 1 thresholds: 49.9 is warm, 9.99 cool and 0.99
  // muted; NaN and infinity both fall to muted.
  for (Case c : {Case{50, p.hot}, Case{49.9, p.warm}, Case{10, p.warm}, Case{9.99, p.cool},
                 Case{1, p.cool}, Case{0.99, p.muted}, Case{NAN, p.muted}, Case{INFINITY, p.muted}})
    EXPECT_EQ(cpu_level_color(c.cpu), c.c) << c.cpu;
  EXPECT_EQ(status_style(AgentStatus::busy), tk::fg(p.busy).bold());
  EXPECT_EQ(status_style(AgentStatus::stale), tk::fg(p.stale).dim());
  EXPECT_EQ(status_style(AgentStatus::completed), tk::fg(p.done));
}

TEST(Pieces, FittingCountsCellsNotCodePoints) {
  struct Case {
    std::string_view text;
    size_t n;
    std::string fit, left, right;
  };
  // Widths are counted in cells and the ellipsis takes one of them; for example, "日本語" cut to 4
  // gives "日" (2 cells) plus "…" (1), and fit_left pads the one cell left over with a blank.
  const Case cases[] = {
      {"project-name14", 14, "project-name14", "project-name14", "project-name14"},
      {"project-name-15", 14, "project-name-…", "project-name-…", "project-name-15"},
      {"ab", 4, "ab", "ab  ", "  ab"},
      {"", 3, "", "   ", "   "},
      // Wide characters take two cells; a cut never splits one, the column stays exact.
      {"日本語", 6, "日本語", "日本語", "日本語"},
      {"日本語", 5, "日本…", "日本…", "日本語"},
      {"日本語", 4, "日…", "日… ", "日本語"},
      {"éé", 2, "éé", "éé", "éé"},
      {"abc", 0, "", "", "abc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fit_cells(c.text, c.n), c.fit) << c.text << " " << c.n;
    EXPECT_EQ(fit_left(c.text, c.n), c.left) << c.text << " " << c.n;
    EXPECT_EQ(align_right(c.text, c.n), c.right) << c.text << " " << c.n;
  }
}

TEST(Pieces, BarFillsThenTracks) {
  tk::Line l;
  // A value past the width fills the whole bar and adds no track span, so this bar gives 4 filled
  // cells; the next gives 1 filled cell and 2 track cells drawn as " ", three spans in all.
  append_bar(l, 9, 4, bold_of(palette().hot));
  append_bar(l, 1, 3, bold_of(palette().cool), " ");
  ASSERT_EQ(l.spans.size(), 3u);
  EXPECT_EQ(l.plain(), "█████  ");
  EXPECT_EQ(l.spans[2].style, tk::fg(palette().track));
}

}  // namespace
}  // namespace korvo::ui
