// --watch: one summary line (or compact JSON object) per tick, forever, ending with a
// distinct exit status when the CPU, token-rate or cost threshold is exceeded.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/agent.hpp"

namespace korvo {

// Tokens per minute from the last (up to) 20 values of the tokens_rate history, each value
// being tokens per pass of `interval_s` seconds.
double watch_token_rate(const std::vector<double>& tokens_rate, double interval_s);

// "HH:MM:SS  active=..  busy=..  cpu=..  mem=..  tokens=..  tok/min=..[  cost $..]
// [  block=$now→$projected]"
std::string watch_text_line(const Snapshot& s, double rate, const std::string& clock);

// The eight-member summary object, compact.
std::string watch_json_line(const Snapshot& s, double rate);

struct WatchOptions {
  bool json = false;
  std::optional<double> threshold_cpu;
  std::optional<double> threshold_tokens_rate;
  std::optional<double> threshold_cost;
  std::optional<double> threshold_plan;  // percent
  double interval_s = 1.5;  // effective interval, for the rate
  uint64_t interval_ms = 1500;
  // Called with every printed tick's snapshot, before the thresholds are checked.
  std::function<void(Snapshot&)> on_snapshot;
};

struct ThresholdTrip {
  int status = 0;
  std::string message;  // without the newline
};

// A percentage as the plan messages write it: "37", "12.5".
std::string plan_percent_text(double pct);

// The first threshold exceeded (CPU, then token rate, then cost, then a plan window: a
// Codex window's used percent, or the Claude block's projected cost as a percent of the
// largest block of the last eight days), if any. Comparisons are strict.
std::optional<ThresholdTrip> check_thresholds(const Snapshot& s, double rate,
                                              const WatchOptions& opts);

// Runs until a threshold trips (3, 4, 5 or 6); throws as write_output does when standard
// output refuses a line.
int run_watch(const std::function<Snapshot()>& tick, const WatchOptions& opts);

}  // namespace korvo
