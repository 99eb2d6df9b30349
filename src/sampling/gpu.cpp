// The nvidia-smi GPU sampler: per-process GPU memory, and the machine's utilisation shared
// out by memory.
#include "sampling/gpu.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "sampling/text_scan.hpp"
#include "util/saturating.hpp"
#include "util/subprocess.hpp"

namespace korvo {

// Reads lines of "pid, memory" with memory taken as MiB; a CR before the newline is dropped, lines
// without a comma or a readable pid are skipped, and unreadable memory counts as 0. "7, 2" gives
// pid 7 with 2097152 bytes.
std::vector<GpuApp> parse_gpu_apps(std::string_view csv) {
  std::vector<GpuApp> apps;
  while (!csv.empty()) {
    size_t nl = csv.find('\n');
    std::string_view line = csv.substr(0, nl);
    csv = nl == std::string_view::npos ? std::string_view{} : csv.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t comma = line.find(',');
    if (comma == std::string_view::npos) continue;
    auto pid = scan::parse_u32(scan::trim(line.substr(0, comma)));
    if (!pid) continue;
    std::string_view mem = line.substr(comma + 1);
    mem = mem.substr(0, mem.find(','));
    uint64_t mib = scan::parse_u64(scan::trim(mem)).value_or(0);
    apps.push_back({*pid, sat_mul(mib, 1048576)});
  }
  return apps;
}

// One utilisation figure per GPU line, summed: "40\n60" gives 100; blank or partly numeric lines
// add nothing.
double parse_gpu_utilization(std::string_view csv) {
  double sum = 0.0;
  while (!csv.empty()) {
    size_t nl = csv.find('\n');
    std::string_view line = scan::trim(csv.substr(0, nl));
    csv = nl == std::string_view::npos ? std::string_view{} : csv.substr(nl + 1);
    if (line.empty()) continue;
    double v = 0.0;
    auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), v);
    if (ec == std::errc() && end == line.data() + line.size() && std::isfinite(v)) sum += v;
  }
  return sum;
}

// Each process gets the utilisation times its memory over the total: 1 GiB and 3 GiB at 80 give 20
// and 60. A zero total gives every process 0.
GpuCache attribute_gpu(const std::vector<GpuApp>& apps, double utilization) {
  uint64_t total = 0;
  for (const auto& a : apps) total = sat_add(total, a.bytes);
  GpuCache cache;
  for (const auto& a : apps) {
    double pct = total != 0 ? static_cast<double>(a.bytes) / static_cast<double>(total) * utilization
                            : 0.0;
    cache[a.pid] = GpuUsage{pct, a.bytes};
  }
  return cache;
}

// The utilisation query runs only after some process reports memory; when it fails, the memory
// figures are kept with a share of 0.
GpuCache sample_gpu_with(const std::optional<std::string>& tool) {
  if (!tool) return {};
  auto apps_out = run_with_deadline(
      {*tool, "--query-compute-apps=pid,used_gpu_memory", "--format=csv,noheader,nounits"});
  if (!apps_out) return {};
  std::vector<GpuApp> apps = parse_gpu_apps(*apps_out);
  if (apps.empty()) return {};
  auto util_out =
      run_with_deadline({*tool, "--query-gpu=utilization.gpu", "--format=csv,noheader,nounits"});
  double util = util_out ? parse_gpu_utilization(*util_out) : 0.0;
  return attribute_gpu(apps, util);
}

GpuCache sample_gpu() {
  // Looked up once: the tool does not appear or vanish while korvo runs often enough to be
  // worth a PATH walk per GPU pass.
  static const std::optional<std::string> tool = [] {
    // The static is set up once, thread-safely; an unset PATH means no tool.
    const char* path = std::getenv("PATH");
    return path ? find_in_path(path, "nvidia-smi") : std::nullopt;
  }();
  return sample_gpu_with(tool);
}

}  // namespace korvo
