// The interactive screen's main loop: the only part of the screen with side effects. It
// drains snapshots, draws when something changed, reads input and carries out what the
// actions ask for (collector commands, signals, clipboard).
#pragma once

#include "collect/command.hpp"
#include "model/agent.hpp"
#include "ui/actions.hpp"
#include "ui/state.hpp"
#include "tk/input.hpp"
#include "tk/render.hpp"
#include "util/channel.hpp"

namespace korvo::ui {

// Shown in the header once the collector thread has gone.
inline constexpr std::string_view kCollectorGoneNote =
    "collector thread died — data frozen, press q to quit";

// Runs until the state asks to quit. A failed draw is thrown as std::runtime_error
// "drawing the screen: <reason>".
void run_screen(UiState& st, tk::Terminal& terminal, tk::Input& input,
                Receiver<Snapshot>& snapshots, Sender<CollectorCommand>& commands);

// Sends the commands, the signal (only to the very process that was sampled) and the
// clipboard text an action asked for.
void carry_out(const Effects& fx, Sender<CollectorCommand>& commands);

}  // namespace korvo::ui
