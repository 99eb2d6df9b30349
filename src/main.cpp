// Process entry: closed standard descriptors held, default SIGPIPE (a closed pipe ends korvo
// quietly, like any filter), run, and report a failed run as "korvo: <error>: <causes...>"
// with status 2.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "app/run.hpp"

namespace {

int run_and_report(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  try {
    return korvo::run(args);
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "korvo: " << korvo::error_chain(e) << std::endl;
  } catch (...) {
    std::cout.flush();
    std::cerr << "korvo: unknown error" << std::endl;
  }
  return 2;
}

// A standard descriptor that was closed before korvo started would be handed to the first
// file korvo opens, and output meant for the terminal would land in that file. Hold each
// such slot with /dev/null opened for reading only: writes to it still fail (and are
// reported), and no file of korvo's can take its place.
void hold_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    const int held = open("/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) {
      dup2(held, fd);
      close(held);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  hold_closed_standard_descriptors();
  std::signal(SIGPIPE, SIG_DFL);
  const int status = run_and_report(argc, argv);
  if (korvo::background_thread_running()) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    _exit(status);
  }
  return status;
}
