// The interactive mode: the screen on the main thread, the collector on its own thread, two
// channels between them. The collector is never joined (a pass may be stuck for seconds in
// a slow outside tool), so once it is left running the process must end without running
// static destructors under it: see background_thread_running().
#include <atomic>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "app/modes.hpp"
#include "app/run.hpp"
#include "collect/collector.hpp"
#include "collect/thread.hpp"
#include "ui/screen.hpp"
#include "ui/state.hpp"
#include "tk/input.hpp"
#include "tk/render.hpp"
#include "tk/terminal.hpp"
#include "util/channel.hpp"
#include "util/interval.hpp"

namespace korvo {
namespace {

std::atomic<bool> g_collector_left_running{false};

}  // namespace

bool background_thread_running() { return g_collector_left_running.load(); }

int run_interactive_mode(Prepared& prepared) {
  const Args& args = prepared.args;
  if (std::error_code ec = tk::setup_terminal()) throw std::system_error(ec, "terminal set-up");

  ui::UiOptions opts;
  opts.sort_key = sort_key_from(args.sort);
  opts.metric = token_metric_from(args.tokens);
  opts.prices = prepared.prices;
  opts.filter = args.filter;
  opts.descending = args.sort_desc;
  opts.compact = args.compact;
  opts.pid = args.pid;
  opts.interval_secs = effective_interval(args.interval);
  opts.notify = !args.no_notify;

  auto [snap_tx, snap_rx] = make_channel<Snapshot>();
  auto [cmd_tx, cmd_rx] = make_channel<CollectorCommand>();
  std::jthread collector;
  try {
    collector =
        start_collector_thread(make_collector_state(prepared), interval_ms(opts.interval_secs),
                               std::move(snap_tx), std::move(cmd_rx),
                               prom_file_hook(args, true));
  } catch (...) {
    tk::restore_terminal();
    throw;
  }

  std::exception_ptr failure;
  {
    ui::UiState state = ui::initial_state(std::move(opts));
    try {
      tk::Terminal terminal = tk::Terminal::on_stdout();
      tk::Input input;
      ui::run_screen(state, terminal, input, snap_rx, cmd_tx);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  (void)cmd_tx.send(CollectorCommand::Stop);
  collector.detach();
  g_collector_left_running = true;
  { Receiver<Snapshot> dropped = std::move(snap_rx); }
  tk::restore_terminal();
  if (failure) std::rethrow_exception(failure);
  return 0;
}

}  // namespace korvo
