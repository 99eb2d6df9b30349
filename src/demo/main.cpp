// korvo-demo: korvo without any agent installed. It builds a temporary home with synthetic
// transcripts, starts fake agent processes named claude, codex and aider (copies of itself
// that only wait), grows the transcripts every second and runs korvo on that home. When
// korvo ends — quit, Ctrl-C, or a SIGINT/SIGTERM/SIGHUP sent to the demo — every fake agent is
// ended and the temporary home removed.
//
// Usage: korvo-demo KORVO_BINARY [korvo options...]
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "demo/script.hpp"

namespace {

constexpr const char* kAgentEnv = "KORVO_DEMO_AGENT";

volatile sig_atomic_t g_signal = 0;

void on_signal(int sig) { g_signal = sig; }

uint64_t wall_ms() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// A fake agent: nothing to do but exist until the demo ends it. It also ends when the demo
// dies without cleaning up (killed with SIGKILL), so no agent outlives it.
int agent_main() {
  const char* parent = std::getenv(kAgentEnv);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (std::to_string(::getppid()) != parent) return 0;  // the demo is already gone
  for (;;) ::pause();
}

void to_dev_null() {
  int fd = ::open("/dev/null", O_RDWR);
  if (fd < 0) return;
  for (int std_fd = 0; std_fd < 3; ++std_fd) ::dup2(fd, std_fd);
  if (fd > 2) ::close(fd);
}

pid_t start_agent(const std::string& self, const korvo::demo::DemoAgent& a) {
  const std::string parent = std::to_string(::getpid());
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  // Child: argv[0] is the agent's name, the command line korvo's matchers look for.
  to_dev_null();
  if (::chdir(a.cwd.c_str()) != 0) ::_exit(127);
  ::setenv(kAgentEnv, parent.c_str(), 1);
  char* argv[] = {const_cast<char*>(a.argv0.c_str()), nullptr};
  ::execv(self.c_str(), argv);
  ::_exit(127);
}

pid_t start_korvo(const std::string& korvo, const std::vector<std::string>& args,
                  const std::string& home) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("KORVO_EXTRA_HOMES");
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("korvo"));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(korvo.c_str(), argv.data());
  std::fprintf(stderr, "korvo-demo: cannot run %s: %s\n", korvo.c_str(), std::strerror(errno));
  ::_exit(127);
}

int status_of(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return 1;
}

// Waits up to `seconds` for `pid`; then kills it. Returns its exit status.
int end_korvo(pid_t pid, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int wstatus = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &wstatus, WNOHANG);
    if (r == pid) return status_of(wstatus);
    if (r < 0 && errno != EINTR) return 1;
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  return status_of(wstatus);
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv(kAgentEnv)) return agent_main();
  if (argc < 2) {
    std::fprintf(stderr, "usage: korvo-demo KORVO_BINARY [korvo options...]\n");
    return 2;
  }
  const std::string korvo = argv[1];
  const std::vector<std::string> korvo_args(argv + 2, argv + argc);

  std::error_code ec;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) {
    std::fprintf(stderr, "korvo-demo: cannot find its own program: %s\n", ec.message().c_str());
    return 2;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvo-demo-XXXXXX";
  if (!::mkdtemp(tmpl.data())) {
    std::fprintf(stderr, "korvo-demo: cannot create a temporary home: %s\n", std::strerror(errno));
    return 2;
  }
  const std::string home = tmpl;

  // From here on every way out passes the clean-up below.
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);

  std::vector<pid_t> agents;
  pid_t child = -1;
  int status = 1;
  try {
    korvo::demo::DemoWorld world(home, wall_ms());
    // A few seconds already happened, so the first screen has tool calls in flight.
    uint64_t t = 0;
    for (; t < 3; ++t) world.tick(t, wall_ms());
    for (const auto& a : world.agents()) agents.push_back(start_agent(self, a));
    child = start_korvo(korvo, korvo_args, home);
    if (child < 0) throw std::runtime_error(std::string("cannot start korvo: ") + std::strerror(errno));

    auto next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
      int wstatus = 0;
      if (::waitpid(child, &wstatus, WNOHANG) == child) {
        status = status_of(wstatus);
        child = -1;
        break;
      }
      if (g_signal) break;
      if (std::chrono::steady_clock::now() >= next) {
        world.tick(t++, wall_ms());
        next += std::chrono::seconds(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "korvo-demo: %s\n", e.what());
  }

  if (child > 0) {
    // Passed on as SIGTERM: korvo gives the terminal back and ends.
    ::kill(child, SIGTERM);
    status = end_korvo(child, 3.0);
  }
  for (pid_t pid : agents)
    if (pid > 0) ::kill(pid, SIGKILL);
  for (pid_t pid : agents)
    if (pid > 0)
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
  std::filesystem::remove_all(home, ec);
  return status;
}
