// The --once output: the agent selection (filter, sort, top), the text table and the
// one-shot loop that prints tables or JSON documents for a number of iterations. Also the
// line writer shared with the watch loop.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/agent.hpp"

namespace korvo {

// True when standard output is a terminal, unless colour was switched off by option or by a
// non-empty NO_COLOR: a pipe or a file gets plain text.
bool color_enabled(bool no_color_option, bool stdout_is_terminal);

// A percentage as both outputs show it: one decimal and "%" (12.5 -> "12.5%").
std::string percent_text(double v);

// Filter, stable sort and cut applied to one snapshot's agent list in place.
void select_agents(std::vector<AgentRecord>& agents, const std::optional<std::string>& filter,
                   std::string_view sort, uint32_t top, bool fresh);

std::string summary_line(const Snapshot& s);
std::string header_line(bool color);
std::string price_note(bool color);
// The attention's badge instead of the status's while the agent needs its user.
std::string status_cell(AgentStatus status, bool color, Attention attention = Attention::none);
// What the agent is doing: what it needs from its user (its age against `now_ms`), else tool
// and task, else a status hint, else its command line.
std::string activity_text(const AgentRecord& a, uint64_t now_ms = 0);
std::string agent_row(const AgentRecord& a, bool color, bool fresh, uint64_t now_ms = 0);

// The --line text of a snapshot: "2 need you (webshop: approval) · 3 busy · $4.21", "0
// agents" when there is none; with `tmux`, tmux colour codes around the counts and any "#"
// of a name doubled so tmux shows it as it is.
std::string status_line(const Snapshot& s, bool tmux);

// Summary, header, price note and one row per agent in `s.agents`, each ending in "\n".
std::string render_text_snapshot(const Snapshot& s, bool color, bool fresh);

// Writes `text` to standard output in one locked write and flushes. When standard output
// refuses it (full, closed, an I/O error) throws std::runtime_error "writing output:
// <reason>", which the entry reports with status 2. A pipe whose reader has gone ends the
// process by SIGPIPE before that.
void write_output(std::string_view text);
// write_output of `line` and a newline.
void write_line(std::string_view line);

// Sleeps `ms` milliseconds; any u64 value is safe (very long waits are done in pieces).
void sleep_ms(uint64_t ms);

struct OneshotOptions {
  bool json = false;
  uint32_t iterations = 1;
  std::optional<std::string> filter;
  std::string sort = "smart";
  uint32_t top = 0;
  bool fresh_tokens = false;
  bool color = true;
  uint64_t interval_ms = 1500;
  // Called with every snapshot that is printed, whole (before filter, sort and cut).
  std::function<void(Snapshot&)> on_snapshot;
};

// Runs the one-shot loop with `tick` producing each snapshot; returns the exit status.
// Throws as write_output does when the output cannot be written.
int run_oneshot(const std::function<Snapshot()>& tick, const OneshotOptions& opts);

}  // namespace korvo
