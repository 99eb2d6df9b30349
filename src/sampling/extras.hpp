// Small samplers that complete an agent's record: the permission-bypass flag on its command
// line, and its share of the GPU as reported by nvidia-smi. Also the bounded runner for
// outside commands that the GPU sampler uses.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvo {

// The permission-bypass flag found in `cmdline` (ASCII case ignored), as its canonical
// text, or "" when there is none.
std::string dangerous_flag(std::string_view cmdline);

// Runs `argv` (argv[0] a path or a name looked up in PATH; no shell) with standard input
// and error on /dev/null and returns its standard output decoded as UTF-8 (invalid bytes
// replaced). Nothing when it cannot be started, does not exit within `limit` (it is then
// killed with SIGKILL), ends by a signal or with a non-zero status, or leaves its output
// open past the limit. Waits in steps of at most 50 ms.
std::optional<std::string> run_with_deadline(
    const std::vector<std::string>& argv,
    std::chrono::milliseconds limit = std::chrono::milliseconds(1500));

struct GpuUsage {
  double pct = 0.0;    // share of the machine's GPU utilisation, percent
  uint64_t bytes = 0;  // GPU memory used by the process
};
using GpuCache = std::unordered_map<uint32_t, GpuUsage>;

// The first regular file named `name` in the directories of `path_env` (a PATH value).
std::optional<std::string> find_in_path(std::string_view path_env, std::string_view name);

// Per-process GPU figures from nvidia-smi, looked up in PATH once per process. Empty when
// the tool is missing or fails.
GpuCache sample_gpu();

// The same with an explicit tool path (nothing = unavailable).
GpuCache sample_gpu_with(const std::optional<std::string>& tool);

// One accepted line of the compute-apps query.
struct GpuApp {
  uint32_t pid = 0;
  uint64_t bytes = 0;
};
// Parsing of the two query outputs and the share-by-memory attribution.
std::vector<GpuApp> parse_gpu_apps(std::string_view csv);
double parse_gpu_utilization(std::string_view csv);
GpuCache attribute_gpu(const std::vector<GpuApp>& apps, double utilization);

}  // namespace korvo
