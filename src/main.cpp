// Process entry: default SIGPIPE (a closed pipe ends korvo quietly, like any filter), run,
// and report a failed run as "korvo: <error>: <causes...>" with status 2.
#include <csignal>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "app/run.hpp"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_DFL);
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
