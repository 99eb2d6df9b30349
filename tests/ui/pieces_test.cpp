// The shared drawing pieces: agent colours (table and hash), CPU levels, status styles.
#include "ui/pieces.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace korvo::ui {
namespace {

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
  for (Case c : {Case{50, p.hot}, Case{49.9, p.warm}, Case{10, p.warm}, Case{9.99, p.cool},
                 Case{1, p.cool}, Case{0.99, p.muted}, Case{NAN, p.muted}, Case{INFINITY, p.muted}})
    EXPECT_EQ(cpu_level_color(c.cpu), c.c) << c.cpu;
  EXPECT_EQ(status_style(AgentStatus::busy), tk::fg(p.busy).bold());
  EXPECT_EQ(status_style(AgentStatus::stale), tk::fg(p.stale).dim());
  EXPECT_EQ(status_style(AgentStatus::completed), tk::fg(p.done));
}

}  // namespace
}  // namespace korvo::ui
