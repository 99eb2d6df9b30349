// Cost of the agent lookup per process: the command lines of every process on this machine
// (plus a few agent-like and very long ones) run through match_label with the built-ins and
// two user matchers. The floor copies each command line into a std::string, which the
// sampler does anyway, so the ratio shows what matching adds on top of handling the text;
// the pattern-by-pattern variant shows what the set scan saves.
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sampling/matchers.hpp"

namespace {

std::vector<std::string> sample_cmdlines() {
  std::vector<std::string> out;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      std::ifstream f(std::string("/proc/") + e->d_name + "/cmdline", std::ios::binary);
      std::string raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      while (!raw.empty() && raw.back() == '\0') raw.pop_back();
      for (char& c : raw) {
        if (c == '\0') c = ' ';
      }
      if (!raw.empty()) out.push_back(std::move(raw));
    }
    closedir(d);
  }
  for (const char* c : {"/usr/local/bin/claude --resume",
                        "node /usr/lib/node_modules/@anthropic-ai/claude-code/cli.js",
                        "python3 -m aider --model x", "gh copilot suggest", "ollama serve",
                        "/usr/bin/python3 /usr/bin/unattended-upgrade --download-only"}) {
    out.emplace_back(c);
  }
  out.push_back("java -cp " + std::string(30000, 'x') + " Main");
  return out;
}

const std::vector<std::string>& cmdlines() {
  static const std::vector<std::string> lines = sample_cmdlines();
  return lines;
}

void BM_Floor_CopyCmdline(benchmark::State& state) {
  const auto& lines = cmdlines();
  for (auto _ : state) {
    for (const auto& l : lines) {
      std::string copy(l);
      benchmark::DoNotOptimize(copy.data());
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
}
BENCHMARK(BM_Floor_CopyCmdline);

// arg 0: the shared built-in list (one set scan for the program-key patterns);
// arg 1: a separately built list, which is tested pattern by pattern.
void BM_MatchLabel(benchmark::State& state) {
  const auto& lines = cmdlines();
  const auto separate = korvo::make_builtin_matchers();
  const auto& builtins = state.range(0) == 0 ? korvo::builtin_matchers() : separate;
  const auto user =
      korvo::parse_user_matchers({"mybot=python.*my_bot\\.py", "svc=^/opt/svc\\s+--agent"}, nullptr);
  size_t agents = 0;
  for (auto _ : state) {
    for (const auto& l : lines) {
      auto label = korvo::match_label(l, builtins, user);
      agents += label.has_value();
      benchmark::DoNotOptimize(label);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
  state.counters["cmdlines"] = static_cast<double>(lines.size());
}
BENCHMARK(BM_MatchLabel)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
