// The agent lists that end the CPU, memory and tokens panels: the agents ranked by one value,
// each with its status, project, label, a bar against the largest value and the value itself.
#pragma once

#include <string>
#include <string_view>

#include "model/agent.hpp"
#include "tk/buffer.hpp"
#include "tk/style.hpp"

namespace korvo::ui {

struct AgentBars {
  // The value agents are ranked by (largest first) and measured against.
  double (*value)(const AgentRecord&) = nullptr;
  // Agents left out of the list (the tokens panel lists only agents with tokens).
  bool (*keep)(const AgentRecord&) = nullptr;
  // The bar colour for a value (drawn bold), and the value's text and style.
  tk::Color (*bar_color)(double) = nullptr;
  std::string (*value_text)(const AgentRecord&) = nullptr;
  tk::Style (*value_style)(double) = nullptr;
  // Named in the "… +N more (sorted by key)" row.
  std::string_view key;
  // Shown in muted when no agent is listed.
  std::string_view empty_text;
};

// Draws the list into `area`, one agent per row; when the agents outnumber the rows the
// last row tells how many are hidden.
void draw_agent_bars(tk::Buffer& buf, tk::Rect area, const Snapshot& snap, const AgentBars& list);

}  // namespace korvo::ui
