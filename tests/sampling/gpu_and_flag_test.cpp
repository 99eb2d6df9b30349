// Dangerous-flag detection and the GPU sampler, the latter with real shell scripts standing
// in for nvidia-smi.
#include "sampling/dangerous_flag.hpp"
#include "sampling/gpu.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/test_support.hpp"
#include "util/subprocess.hpp"

namespace korvo {
namespace {

using test::TempDir;
using test::write_file;

// A name that is a prefix of another, such as "--dangerously", is tried after the longer flag.
// Where two flags appear, the one earlier in the pattern list wins, not the one earlier in the
// line. "sudo claude" must start at a word, so "pseudo claude" and "xsudo codex" give nothing.
TEST(DangerousFlag, PatternsInOrderCaseInsensitive) {
  struct Case {
    const char* cmdline;
    const char* want;
  } cases[] = {
      {"claude --Dangerously-Skip-Permissions", "--dangerously-skip-permissions"},
      {"claude --dangerously-skip-permissions --yolo", "--dangerously-skip-permissions"},
      {"claude --dangerously", "--dangerously"},
      {"x --no-permission-prompt", "--no-permission-prompt"},
      {"x --no-permissions", "--no-permissions"},
      {"x --allow-dangerously-skip", "--allow-dangerously-"},
      {"x --allow-dangerous", "--allow-dangerous"},
      {"codex --YOLO", "--yolo"},
      {"sudo claude", "sudo claude"},
      {"env SUDO CLAUDE --resume", "sudo claude"},
      {"pseudo claude", ""},
      {"xsudo codex", ""},
      {"sudo codex exec", "sudo codex"},
      {"claude --resume", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(dangerous_flag(c.cmdline), c.want) << c.cmdline;
}

TEST(GpuParse, ShareByMemoryAndBadColumns) {
  // Each line is "pid, MiB". A trailing CR is accepted. Lines with a non-numeric pid or no comma
  // are dropped, while a bad or empty memory column keeps the pid with 0 bytes, leaving pids 101,
  // 202, 303 and 404.
  auto apps = parse_gpu_apps(
      "101, 1000\r\n"
      "202, 3000\n"
      "oops, 500\n"        // pid not a number: ignored
      "303, [N/A]\n"       // memory not a number: kept with 0 bytes
      "no comma here\n"
      "404, , extra\n");   // empty memory column
  ASSERT_EQ(apps.size(), 4u);
  EXPECT_EQ(apps[0].pid, 101u);
  // Memory is reported in MiB and stored as bytes, at 1048576 per MiB.
  EXPECT_EQ(apps[0].bytes, 1000ull * 1048576);
  EXPECT_EQ(apps[2].pid, 303u);
  EXPECT_EQ(apps[2].bytes, 0u);
  EXPECT_EQ(apps[3].pid, 404u);

  // The total utilization is split by memory share. Total memory is 1000 + 3000 = 4000 MiB, so 101
  // gets 80 × 1000 / 4000 = 20 and 202 gets 60.
  GpuCache cache = attribute_gpu(apps, parse_gpu_utilization("80\n"));
  EXPECT_DOUBLE_EQ(cache[101].pct, 20.0);
  EXPECT_DOUBLE_EQ(cache[202].pct, 60.0);
  EXPECT_DOUBLE_EQ(cache[303].pct, 0.0);
  EXPECT_EQ(cache[202].bytes, 3000ull * 1048576);
}

TEST(GpuParse, UtilizationSumsGpusAndDuplicatePidKeepsLastLine) {
  // Utilization is summed over GPUs after trimming spaces, 30 + 20 = 50. "[N/A]", "nan" and blank
  // lines add nothing.
  EXPECT_DOUBLE_EQ(parse_gpu_utilization(" 30 \n20\n[N/A]\nnan\n\n"), 50.0);
  auto apps = parse_gpu_apps("7, 100\n7, 300\n");
  GpuCache cache = attribute_gpu(apps, 100.0);
  ASSERT_EQ(cache.size(), 1u);
  // The total counts both lines; the pid shows its last line's share.
  EXPECT_DOUBLE_EQ(cache[7].pct, 75.0);
  EXPECT_EQ(cache[7].bytes, 300ull * 1048576);
  // Everything at 0 MiB: no division by zero.
  EXPECT_DOUBLE_EQ(attribute_gpu(parse_gpu_apps("1, 0\n"), 90.0)[1].pct, 0.0);
  // Huge memory saturates instead of wrapping.
  EXPECT_EQ(parse_gpu_apps("1, 99999999999999999\n")[0].bytes, UINT64_MAX);
}

// Writes an executable shell script.
std::string script(const TempDir& dir, const std::string& name, const std::string& body) {
  std::string path = dir.sub(name);
  write_file(path, "#!/bin/sh\n" + body);
  // Mode 0755 makes the script executable so it can be run like a real tool.
  chmod(path.c_str(), 0755);
  return path;
}


TEST(GpuSampler, FakeToolOnTemporaryPath) {
  TempDir dir;
  // A directory named nvidia-smi sits earlier on the path, but find_in_path skips it.
  test::make_dirs(dir.sub("bin/nvidia-smi"));  // a directory of that name does not count
  std::string tool = script(dir, "bin2/nvidia-smi",
                            "case \"$1\" in\n"
                            "  --query-compute-apps=*)\n"
                            "    printf '101, 1000\\nx, 7\\n202, 3000\\r\\n303, [N/A]\\n' ;;\n"
                            "  --query-gpu=*) echo 80 ;;\n"
                            "esac\n");
  // The leading empty path entries are skipped and the search continues to bin2, where the
  // executable script is found.
  auto found = find_in_path("::" + dir.sub("bin") + ":" + dir.sub("bin2"), "nvidia-smi");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, tool);
  EXPECT_FALSE(find_in_path(dir.sub("bin"), "nvidia-smi"));
  EXPECT_FALSE(find_in_path("", "nvidia-smi"));

  // The fake tool answers both queries. Its "x, 7" line is dropped, so three pids remain with the
  // same 20/60/0 split as the parse test.
  GpuCache cache = sample_gpu_with(found);
  ASSERT_EQ(cache.size(), 3u);
  EXPECT_DOUBLE_EQ(cache[101].pct, 20.0);
  EXPECT_DOUBLE_EQ(cache[202].pct, 60.0);
  EXPECT_EQ(cache[303].bytes, 0u);
  EXPECT_DOUBLE_EQ(cache[303].pct, 0.0);

  EXPECT_TRUE(sample_gpu_with(std::nullopt).empty());
  // A path to a tool that does not exist gives an empty cache rather than an error.
  EXPECT_TRUE(sample_gpu_with(dir.sub("missing/nvidia-smi")).empty());
}

TEST(GpuSampler, FailingToolsGiveNothing) {
  TempDir dir;
  // This tool prints a valid line and then exits with 3; the non-zero exit discards that output.
  std::string failing = script(dir, "fail", "echo '1, 100'\nexit 3\n");
  EXPECT_TRUE(sample_gpu_with(failing).empty());
  // Utilisation query failing: memory still reported, share 0.
  std::string half = script(dir, "half",
                            "case \"$1\" in --query-compute-apps=*) echo '5, 10' ;;"
                            " *) exit 1 ;; esac\n");
  // Only the utilization query fails here, so memory is still attributed and the share falls to 0.
  GpuCache cache = sample_gpu_with(half);
  EXPECT_EQ(cache[5].bytes, 10ull * 1048576);
  EXPECT_DOUBLE_EQ(cache[5].pct, 0.0);
}

}  // namespace
}  // namespace korvo
