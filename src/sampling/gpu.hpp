// Per-process GPU figures from nvidia-smi, when it is installed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvo {

struct GpuUsage {
  double pct = 0.0;    // share of the machine's GPU utilisation, percent
  uint64_t bytes = 0;  // GPU memory used by the process
};
using GpuCache = std::unordered_map<uint32_t, GpuUsage>;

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
