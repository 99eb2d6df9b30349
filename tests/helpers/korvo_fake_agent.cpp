// A stand-in agent process for tests: its argv is whatever the test chose, it does nothing
// but wait to be killed (or, with FAKE_AGENT_SPIN=1, keep one CPU busy).
#include <unistd.h>

#include <cstdlib>
#include <cstring>

int main() {
  const char* spin = std::getenv("FAKE_AGENT_SPIN");
  if (spin && std::strcmp(spin, "1") == 0) {
    volatile unsigned long long x = 0;
    for (;;) x = x + 1;
  }
  for (;;) pause();
}
