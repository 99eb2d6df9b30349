// The main loop. An idle screen sleeps until a key, a resize or a snapshot (the channel's
// wake descriptor) arrives and draws only when one of them changed something; a shown game
// steps and draws up to twenty times a second.
#include "ui/screen.hpp"

#include <map>
#include <stdexcept>
#include <utility>

#include "ui/frame.hpp"
#include "ui/notify.hpp"
#include "tk/terminal.hpp"
#include "util/process.hpp"

namespace korvo::ui {
namespace {

constexpr int kGameWaitMs = 50;
// Where the system gives the channel no wake descriptor: look for snapshots this often.
constexpr int kNoWakeFdWaitMs = 200;

void draw(UiState& st, tk::Terminal& terminal) {
  FrameFeedback fb;
  std::error_code ec = terminal.draw([&](tk::Buffer& buf) { fb = draw_frame(buf, st); });
  if (ec) throw std::runtime_error("drawing the screen: " + ec.message());
  store_feedback(st, std::move(fb));
}

}  // namespace

void carry_out(const Effects& fx, Sender<CollectorCommand>& commands) {
  // A collector that has gone cannot be told anything; quitting must still work.
  for (CollectorCommand c : fx.commands) (void)commands.send(c);
  if (fx.signal)
    (void)signal_same_process(fx.signal->pid, fx.signal->start_time_ticks, fx.signal->signal);
  if (fx.copy) tk::copy_to_clipboard(*fx.copy);
  if (fx.suspend) tk::suspend();
}

void run_screen(UiState& st, tk::Terminal& terminal, tk::Input& input,
                Receiver<Snapshot>& snapshots, Sender<CollectorCommand>& commands) {
  bool dirty = true;
  bool gone_noted = false;
  bool have_snapshot = false;
  std::map<uint32_t, uint64_t> notified_ms;
  Snapshot incoming;
  const int snapshot_ready = snapshots.wake_fd();
  for (;;) {
    if (st.quit) return;
    // Only the newest snapshot is ever drawn, so a slow terminal never falls behind.
    for (;;) {
      RecvStatus r = snapshots.try_recv(incoming);
      if (r == RecvStatus::ok) {
        // Every snapshot is compared with the one before it, drawn or not, so no transition
        // is lost when several arrive at once.
        if (st.notify) {
          std::string alert = alert_bytes(
              waiting_alerts(have_snapshot ? &st.snapshot : nullptr, incoming, notified_ms));
          if (!alert.empty()) tk::send_to_terminal(alert);
        }
        have_snapshot = true;
        st.snapshot = std::move(incoming);
        dirty = true;
        continue;
      }
      if (r == RecvStatus::disconnected && !gone_noted) {
        gone_noted = true;
        st.snapshot.note = std::string(kCollectorGoneNote);
        dirty = true;
      }
      break;
    }
    if (st.game) {
      step_game(*st.game, st.snapshot);
      dirty = true;
    }
    // Back from a stop: the alternate screen was left, so the next frame is drawn whole.
    if (tk::take_resumed()) {
      terminal.clear();
      dirty = true;
    }
    if (dirty) {
      draw(st, terminal);
      dirty = false;
    }
    int wait = st.game ? kGameWaitMs : snapshot_ready < 0 ? kNoWakeFdWaitMs : -1;
    std::optional<tk::Event> ev = input.poll(wait, snapshot_ready);
    while (ev) {
      Effects fx = on_event(st, *ev);
      carry_out(fx, commands);
      dirty = dirty || fx.dirty;
      if (st.quit) return;
      ev = input.poll(0);
    }
  }
}

}  // namespace korvo::ui
