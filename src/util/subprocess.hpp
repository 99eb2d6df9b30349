// Starting outside programs without a shell and with a bound on how long they may take.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvo {

// Runs `argv` (argv[0] a path or a name looked up in PATH; no shell) with standard input
// and error on /dev/null and returns its standard output decoded as UTF-8 (invalid bytes
// replaced). Nothing when it cannot be started, does not exit within `limit` (it is then
// killed with SIGKILL), ends by a signal or with a non-zero status, or leaves its output
// open past the limit. Waits in steps of at most 50 ms.
std::optional<std::string> run_with_deadline(
    const std::vector<std::string>& argv,
    std::chrono::milliseconds limit = std::chrono::milliseconds(1500));

// The first regular file named `name` in the directories of `path_env` (a PATH value).
std::optional<std::string> find_in_path(std::string_view path_env, std::string_view name);

}  // namespace korvo
