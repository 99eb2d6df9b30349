// What actions, mouse events and pastes do to the screen's state, and what they ask of the
// world outside it. Nothing here has side effects: the loop (screen.cpp) carries the
// returned effects out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collect/command.hpp"
#include "ui/keys.hpp"
#include "ui/state.hpp"
#include "tk/event.hpp"

namespace korvo::ui {

// A signal for an agent, with the start time sampled for it so the sender can refuse a pid
// that has since been reused.
struct SignalRequest {
  uint32_t pid = 0;
  int signal = 0;
  uint64_t start_time_ticks = 0;
  friend bool operator==(const SignalRequest&, const SignalRequest&) = default;
};

struct Effects {
  std::vector<CollectorCommand> commands;
  std::optional<SignalRequest> signal;
  std::optional<std::string> copy;  // text for the clipboard
  bool suspend = false;             // Ctrl-Z: stop korvo as a shell job
  bool dirty = false;               // the screen must be drawn again
};

Effects apply(UiState& st, const Action& action);

// Every key event marks the screen dirty; presses are looked up and applied.
Effects on_key(UiState& st, const tk::KeyEvent& key);
Effects on_mouse(UiState& st, const tk::MouseEvent& mouse);
// Pasted text goes to the filter or popup filter being edited, else nowhere.
Effects on_paste(UiState& st, std::string_view text);
// Any event: the above, a resize (dirty only) or focus (nothing).
Effects on_event(UiState& st, const tk::Event& event);

// "agent=… pid=… cwd=… cmd=… session=…" of an agent: what 'y' copies.
std::string identity_text(const AgentRecord& a);

}  // namespace korvo::ui
