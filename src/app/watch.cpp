// The watch loop. The tick that trips a threshold is printed before the process ends, so a
// script reading the stream always sees the figure that ended it.
#include "app/watch.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include "app/text_output.hpp"
#include "util/format.hpp"
#include "util/json_writer.hpp"
#include "util/saturating.hpp"

namespace korvo {
namespace {

std::string local_clock() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  size_t n = std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  return std::string(buf, n);
}

}  // namespace

// Values within 0.05 of a whole number drop the decimal: 37.02 and 36.96 both give "37", while
// 12.5 gives "12.5".
std::string plan_percent_text(double pct) {
  char buf[32];
  if (std::abs(pct - std::round(pct)) < 0.05) {
    std::snprintf(buf, sizeof buf, "%.0f", pct);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f", pct);
  }
  return buf;
}

// Averages the newest values and scales from per pass to per minute. For example, 20 values
// averaging 300 tokens at interval_s 1.5 give 300 * 60 / 1.5 = 12000 per minute. An empty history
// gives 0.
double watch_token_rate(const std::vector<double>& tokens_rate, double interval_s) {
  if (tokens_rate.empty()) return 0.0;
  // Fewer than 20 values are averaged over their own count, so a short history is not diluted.
  size_t n = std::min<size_t>(tokens_rate.size(), 20);
  double sum = 0.0;
  // Starting at size - n sums only the last n entries, which are the newest passes.
  for (size_t i = tokens_rate.size() - n; i < tokens_rate.size(); ++i) sum += tokens_rate[i];
  return (sum / static_cast<double>(n)) * 60.0 / interval_s;
}

// Fields are separated by two spaces. The cost appears only when it is positive, and the block
// part only when the plan carries a Claude block. The rate is turned into an integer by
// saturating_u64 before format_tokens.
std::string watch_text_line(const Snapshot& s, double rate, const std::string& clock) {
  const Aggregates& g = s.aggregates;
  std::string out = clock;
  out += "  active=" + std::to_string(g.active);
  out += "  busy=" + std::to_string(g.busy);
  out += "  need_you=" + std::to_string(g.needs_you);
  out += "  cpu=" + percent_text(g.cpu);
  out += "  mem=" + format_bytes(g.mem_bytes);
  out += "  tokens=" + format_tokens(g.tokens_total);
  out += "  tok/min=" + format_tokens(saturating_u64(rate));
  if (g.cost_usd > 0) out += "  cost " + format_cost(g.cost_usd);
  if (const auto& b = s.sessions.plan.claude_block)
    out += "  block=" + format_cost(b->cost_usd) + "→" + format_cost(b->projected_cost_usd);
  return out;
}

// Members are written in alphabetical order. ts is the snapshot's collection time in milliseconds.
std::string watch_json_line(const Snapshot& s, double rate) {
  const Aggregates& g = s.aggregates;
  JsonWriter w(false);
  w.begin_object();
  w.member("active", g.active);
  w.member("busy", g.busy);
  w.member("cost_usd", g.cost_usd);
  w.member("cpu", g.cpu);
  w.member("mem_bytes", g.mem_bytes);
  w.member("needs_you", g.needs_you);
  w.member("tok_per_min", rate);
  w.member("tokens_total", g.tokens_total);
  w.member("ts", s.now);
  w.end_object();
  return w.take();
}

// The checks run in a fixed order and the first one exceeded is returned. With both CPU and cost
// over their thresholds, only status 3 comes back.
std::optional<ThresholdTrip> check_thresholds(const Snapshot& s, double rate,
                                              const WatchOptions& opts) {
  double cpu = s.aggregates.cpu;
  if (opts.threshold_cpu && cpu > *opts.threshold_cpu)
    return ThresholdTrip{3, "korvo: cpu " + percent_text(cpu) + " > threshold " +
                                percent_text(*opts.threshold_cpu)};
  if (opts.threshold_tokens_rate && rate > *opts.threshold_tokens_rate)
    return ThresholdTrip{4, "korvo: token rate " + format_tokens(saturating_u64(rate)) +
                                "/min > threshold " +
                                format_tokens(saturating_u64(*opts.threshold_tokens_rate)) + "/min"};
  const double cost = s.aggregates.cost_usd;
  if (opts.threshold_cost && cost > *opts.threshold_cost)
    return ThresholdTrip{5, "korvo: cost " + format_cost(cost) + " > threshold " +
                                format_cost(*opts.threshold_cost)};
  if (opts.threshold_plan) {
    // Builds the status-6 message for one named window, showing both the figure and the threshold
    // in plan_percent_text form.
    auto trip = [&](const std::string& window, double pct) {
      return ThresholdTrip{6, "korvo: plan window " + window + " at " + plan_percent_text(pct) +
                                  "% > threshold " + plan_percent_text(*opts.threshold_plan) + "%"};
    };
    const PlanState& plan = s.sessions.plan;
    if (plan.codex) {
      // The primary window is checked before the secondary one. Either may be absent and is then
      // skipped.
      for (const auto& w : {plan.codex->primary, plan.codex->secondary})
        if (w && w->used_percent > *opts.threshold_plan)
          return trip("codex " + plan_window_name(w->window_minutes), w->used_percent);
    }
    // The block's projected cost against the largest block of the last eight days.
    if (plan.claude_block && plan.claude_max_block_cost_usd && *plan.claude_max_block_cost_usd > 0) {
      // A projected cost of $45 against a largest block of $60 gives 75 percent. The guard above
      // keeps the divisor positive.
      const double pct = plan.claude_block->projected_cost_usd / *plan.claude_max_block_cost_usd * 100.0;
      if (pct > *opts.threshold_plan) return trip("claude 5h block", pct);
    }
  }
  return std::nullopt;
}

// The first tick is thrown away, so every printed snapshot has a previous pass to take its
// per-pass differences from.
int run_watch(const std::function<Snapshot()>& tick, const WatchOptions& opts) {
  (void)tick();
  sleep_ms(400);
  for (;;) {
    std::optional<ThresholdTrip> trip;
    {
      Snapshot s = tick();
      double rate = watch_token_rate(s.history.tokens_rate, opts.interval_s);
      write_line(opts.json ? watch_json_line(s, rate) : watch_text_line(s, rate, local_clock()));
      if (opts.on_snapshot) opts.on_snapshot(s);
      trip = check_thresholds(s, rate, opts);
    }
    if (trip) {
      // The message goes to standard error with its newline and is flushed before returning, so it
      // is written before the process ends with the status.
      std::string msg = trip->message + "\n";
      std::fputs(msg.c_str(), stderr);
      std::fflush(stderr);
      return trip->status;
    }
    // The time a tick takes is not subtracted, so ticks are interval_ms plus the collection time
    // apart.
    sleep_ms(opts.interval_ms);
  }
}

}  // namespace korvo
