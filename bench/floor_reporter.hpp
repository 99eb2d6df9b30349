// What the transcript benchmarks share: the simdjson floor they are measured against, the
// console table followed by one line comparing a measured benchmark with that floor
// measured in the same run, and their main function.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdint>
#include <cstring>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct Measured {
  double real_time = 0;  // in the benchmark's own unit
  double bytes_per_second = 0;
};

class FloorReporter : public benchmark::ConsoleReporter {
 public:
  using Say = std::function<void(const Measured& measured, const Measured& floor)>;
  FloorReporter(std::string measured, std::string floor, Say say)
      : measured_(std::move(measured)), floor_(std::move(floor)), say_(std::move(say)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      Measured m{r.GetAdjustedRealTime(), 0};
      if (auto it = r.counters.find("bytes_per_second"); it != r.counters.end())
        m.bytes_per_second = it->second.value;
      // A floor's name may begin with the measured one's ("BM_FirstPassFloor"): floor first.
      const std::string name = r.benchmark_name();
      if (name.starts_with(floor_)) {
        floor_run_ = m;
      } else if (name.starts_with(measured_)) {
        measured_run_ = m;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (measured_run_ && floor_run_) say_(*measured_run_, *floor_run_);
  }

 private:
  std::string measured_, floor_;
  Say say_;
  std::optional<Measured> measured_run_, floor_run_;
};

// The floor of reading a transcript: `path` read in windows of `window` bytes into `buf`
// (which has SIMDJSON_PADDING bytes more), every line parsed and nothing interpreted.
// Returns the number of lines that parsed.
inline uint64_t parse_lines_only(const std::string& path, char* buf, size_t window,
                                 simdjson::dom::parser& parser) {
  uint64_t lines = 0;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  for (uint64_t offset = 0;;) {
    ssize_t got = ::pread(fd, buf, window, static_cast<off_t>(offset));
    if (got <= 0) break;
    size_t start = 0;
    while (const void* nl = std::memchr(buf + start, '\n', static_cast<size_t>(got) - start)) {
      size_t pos = static_cast<size_t>(static_cast<const char*>(nl) - buf);
      simdjson::dom::element doc;
      if (!parser.parse(buf + start, pos - start, false).get(doc)) ++lines;
      start = pos + 1;
    }
    if (start == 0) break;  // a line longer than the window
    offset += start;
  }
  ::close(fd);
  return lines;
}

// Builds the fixture, runs the benchmarks chosen on the command line, then removes it.
inline int run_main(int argc, char** argv, const std::function<void()>& set_up,
                    FloorReporter& reporter, const std::function<void()>& tear_down) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  set_up();
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  tear_down();
  return 0;
}

}  // namespace bench
