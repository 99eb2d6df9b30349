// Line-oriented reads of the file helpers: the first line of a file, and lines found
// walking backwards across the 1 MiB read steps.
#include "util/fs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace korvo {
namespace {

TEST(ReadFirstLine, WholeLineOrWhatCameWithinTheCap) {
  test::TempDir dir;
  const std::string big(200'000, 'x');  // several 64 KiB steps
  // Each case reads the first line with a cap of max bytes. line holds what was read up to the
  // newline or the cap. complete says whether the newline was reached within the cap, so a file
  // with no newline, or an empty file, comes back incomplete.
  struct Case {
    std::string content;
    size_t max;
    std::string line;
    bool complete;
  } cases[] = {
      {big + "\nrest\n", 1 << 20, big, true},
      {"short\nrest", 1 << 20, "short", true},
      {"no newline yet", 1 << 20, "no newline yet", false},
      {big + "\n", 1000, big.substr(0, 1000), false},
      {"\nsecond\n", 100, "", true},
      {"", 100, "", false},
  };
  for (const Case& c : cases) {
    test::write_file(dir.sub("f"), c.content);
    FirstLine got = read_first_line(dir.sub("f"), c.max);
    EXPECT_EQ(got.line, c.line) << c.content.substr(0, 20);
    EXPECT_EQ(got.complete, c.complete) << c.content.substr(0, 20);
  }
  // A missing file and a directory both come back incomplete without the call throwing.
  EXPECT_FALSE(read_first_line(dir.sub("missing"), 100).complete);
  EXPECT_FALSE(read_first_line(dir.path(), 100).complete);  // a directory reads as nothing
}

TEST(FindLineBackward, VisitsLinesLastFirstAcrossReadSteps) {
  test::TempDir dir;
  // Lines around and across the 1 MiB step boundaries, one of them longer than a step.
  std::vector<std::string> lines = {"first", std::string(1'500'000, 'a'), "", "mid",
                                    std::string(600'000, 'b'), std::string(500'000, 'c'), "last"};
  std::string content;
  // starts[i] is the byte offset where lines[i] begins. For example, starts[1] is 6, just after
  // "first\n", and starts[2] is 1500007, so lines[1] crosses the first 1 MiB step.
  std::vector<uint64_t> starts;
  for (const std::string& l : lines) {
    starts.push_back(content.size());
    content += l + "\n";
  }
  test::write_file(dir.sub("f"), content);

  // visit collects, last first, the lines that start in [from, to), stopping once the callback
  // returns true. found tells whether it stopped that way.
  auto visit = [&](uint64_t from, uint64_t to, const std::string& stop_at) {
    std::vector<std::string> seen;
    bool found = find_line_backward(dir.sub("f"), from, to, [&](std::string_view l) {
      seen.emplace_back(l);
      return l == stop_at;
    });
    return std::make_pair(found, seen);
  };
  auto [found, seen] = visit(0, content.size(), "none");
  EXPECT_FALSE(found);
  EXPECT_EQ(seen, std::vector<std::string>(lines.rbegin(), lines.rend()));

  std::tie(found, seen) = visit(starts[1], starts[5], "mid");
  EXPECT_TRUE(found);
  EXPECT_EQ(seen, (std::vector<std::string>{lines[4], "mid"}));

  // Ending at starts[3] leaves "mid" out. The empty line still counts as a line, and the 1.5 MB
  // line arrives whole even though it spans a step boundary.
  std::tie(found, seen) = visit(starts[1], starts[3], "none");
  EXPECT_EQ(seen, (std::vector<std::string>{"", lines[1]}));

  std::tie(found, seen) = visit(starts[2], starts[3], "none");
  EXPECT_EQ(seen, std::vector<std::string>{""});

  // With from equal to to, nothing is visited, not even the empty line starting there.
  std::tie(found, seen) = visit(starts[2], starts[2], "none");
  EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace korvo
