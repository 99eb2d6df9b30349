// The two foreground modes: the collector state lives on the main thread and each tick is
// one collection pass made right here.
#include <cstdio>
#include <memory>
#include <utility>

#include <unistd.h>

#include "app/modes.hpp"
#include "app/text_output.hpp"
#include "app/watch.hpp"
#include "collect/collector.hpp"
#include "export/prometheus.hpp"
#include "util/format.hpp"
#include "util/interval.hpp"

namespace korvo {

CollectorState make_collector_state(Prepared& prepared) {
  return CollectorState(prepared.builtins, std::move(prepared.user_matchers), prepared.prices);
}

std::function<void(Snapshot&)> prom_file_hook(const Args& args, bool on_screen) {
  if (!args.prom_file) return {};
  auto file = std::make_shared<PromFile>(*args.prom_file);
  if (on_screen) {
    // Standard error would tear the frame: the header's note says it, as long as it lasts.
    return [file](Snapshot& s) {
      if (auto message = file->write(s)) {
        std::string shown = clean_for_display(*message);  // the path may hold anything
        s.note = s.note ? *s.note + " · " + shown : shown;
      }
    };
  }
  // Once, so a full disk does not flood the terminal or the job log.
  return [file, reported = false](Snapshot& s) mutable {
    if (auto message = file->write(s); message && !reported) {
      reported = true;
      *message += '\n';
      std::fputs(message->c_str(), stderr);
      std::fflush(stderr);
    }
  };
}

int run_oneshot_mode(Prepared& prepared) {
  const Args& args = prepared.args;
  OneshotOptions opts;
  opts.json = args.json;
  opts.iterations = args.iterations;
  opts.filter = args.filter;
  opts.sort = args.sort;
  opts.top = args.top;
  opts.fresh_tokens = token_metric_from(args.tokens) == TokenMetric::Fresh;
  opts.color = color_enabled(args.no_color, isatty(STDOUT_FILENO) != 0);
  opts.interval_ms = interval_ms(effective_interval(args.interval));
  opts.on_snapshot = prom_file_hook(args, false);
  CollectorState state = make_collector_state(prepared);
  state.read_transcripts_whole_every_pass();
  return run_oneshot([&] { return collect(state); }, opts);
}

int run_line_mode(Prepared& prepared) {
  CollectorState state = make_collector_state(prepared);
  // The line speaks of live agents only; a status bar runs it every few seconds.
  state.read_tied_sessions_only();
  Snapshot s = collect(state);
  // --filter narrows the line to the agents it keeps, as it narrows --once's table.
  select_agents(s.agents, prepared.args.filter, "smart", 0, false);
  write_line(status_line(s, prepared.args.line == "tmux"));
  return 0;
}

int run_watch_mode(Prepared& prepared) {
  const Args& args = prepared.args;
  WatchOptions opts;
  opts.json = args.json;
  opts.threshold_cpu = args.threshold_cpu;
  opts.threshold_tokens_rate = args.threshold_tokens_rate;
  opts.threshold_cost = args.threshold_cost;
  opts.threshold_plan = args.threshold_plan;
  opts.interval_s = effective_interval(args.interval);
  opts.interval_ms = interval_ms(opts.interval_s);
  opts.on_snapshot = prom_file_hook(args, false);
  CollectorState state = make_collector_state(prepared);
  return run_watch([&] { return collect(state); }, opts);
}

}  // namespace korvo
