// A private tmux server for driving korvo in a real terminal: one socket per instance, killed
// on destruction, so tests running side by side never share a server.
#pragma once

#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.hpp"

namespace korvo::test {

class Tmux {
 public:
  explicit Tmux(const std::string& prefix = "korvo-test")
      : socket_(prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(counter_++)) {}
  ~Tmux() { cmd({"kill-server"}); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  static bool missing() { return run({"tmux", "-V"}).status != 0; }

  RunResult cmd(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-L", socket_, "-f", "/dev/null"});
    return run(args, {{"TERM", "xterm-256color"}, {"TMUX", std::nullopt}}, "", 20.0);
  }
  // A detached session "t" of the given size running `shell_command`.
  RunResult start(const std::string& shell_command, int cols = 160, int rows = 45) {
    return cmd({"new-session", "-d", "-s", "t", "-x", std::to_string(cols), "-y",
                std::to_string(rows), shell_command});
  }
  std::string screen() { return cmd({"capture-pane", "-p", "-J", "-t", "t"}).out; }
  void keys(const std::string& k) { cmd({"send-keys", "-t", "t", k}); }
  // One of tmux's format variables for the pane, e.g. "#{alternate_on}".
  std::string pane(const std::string& format) {
    auto r = cmd({"display-message", "-p", "-t", "t", format});
    return r.out.substr(0, r.out.find('\n'));
  }
  // Alternate screen, any-event mouse, SGR mouse, cursor shown: "1 1 1 0" while a full-screen
  // program runs, "0 0 0 1" once it has given the terminal back.
  std::string flags() {
    return pane("#{alternate_on} #{mouse_any_flag} #{mouse_sgr_flag} #{cursor_flag}");
  }
  bool wait_for(const std::function<bool()>& ok, double seconds = 15) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (ok()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ok();
  }
  bool shows(const std::string& text, double seconds = 15) {
    return wait_for([&] { return screen().find(text) != std::string::npos; }, seconds);
  }

 private:
  static inline int counter_ = 0;
  std::string socket_;
};

}  // namespace korvo::test
