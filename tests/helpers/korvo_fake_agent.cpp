// A stand-in agent process for tests: its argv is whatever the test chose, it does nothing
// but wait to be killed (or, with FAKE_AGENT_SPIN=1, keep one CPU busy). With
// FAKE_AGENT_CHILD=1 it first starts one child that waits too and dies with it, as a tool's
// shell or a long-lived server would. With FAKE_AGENT_BLANK=1 its command line reads as
// nothing but NULs (as a process caught in the middle of exec shows it) until SIGUSR1 puts
// the arguments back.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {
volatile sig_atomic_t g_restore = 0;
}

int main(int argc, char** argv) {
  const char* blank = std::getenv("FAKE_AGENT_BLANK");
  if (blank && std::strcmp(blank, "1") == 0 && argc > 0) {
    // The arguments lie end to end; the kernel reads the command line from that memory.
    char* first = argv[0];
    char* end = argv[argc - 1] + std::strlen(argv[argc - 1]);
    const std::string saved(first, end);
    signal(SIGUSR1, [](int) { g_restore = 1; });
    std::memset(first, 0, saved.size());
    while (!g_restore) pause();
    std::memcpy(first, saved.data(), saved.size());
  }
  const char* child = std::getenv("FAKE_AGENT_CHILD");
  if (child && std::strcmp(child, "1") == 0 && fork() == 0) {
    // Another command line, so the child is not taken for an agent of its own.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    execl("/bin/sleep", "sleep", "100000", static_cast<char*>(nullptr));
    _exit(127);
  }
  const char* spin = std::getenv("FAKE_AGENT_SPIN");
  if (spin && std::strcmp(spin, "1") == 0) {
    volatile unsigned long long x = 0;
    for (;;) x = x + 1;
  }
  for (;;) pause();
}
