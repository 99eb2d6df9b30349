// Process entry: default SIGPIPE (a closed pipe ends korvo quietly, like any filter), run,
// and report a failed run as "korvo: <error>: <causes...>" with status 2.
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

}  // namespace

int main(int argc, char** argv) {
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
