// A stand-in agent process for tests: its argv is whatever the test chose, it does nothing
// but wait to be killed (or, with FAKE_AGENT_SPIN=1, keep one CPU busy). With
// FAKE_AGENT_CHILD=1 it first starts one child that waits too and dies with it, as a tool's
// shell or a long-lived server would.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

int main() {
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
