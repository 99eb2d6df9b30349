// The real screen at the sizes people use (80×24, 120×40, 200×60) in tmux, with nine fake
// Claude agents in a temporary home: the agents table's title row lined up with its cells,
// the cost column, a 268.9k token count that keeps its unit, the activity text's width,
// PAUSED and the filter in the header, the sessions panel, the "more" line, sorting by a
// click on a title, reverse video for the selected row without colours, the project of a
// transcript under a dashed directory name, and --once's colour on a terminal and in a pipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.hpp"
#include "support/tmux.hpp"
#include "util/utf8.hpp"

namespace korvo::test {
namespace {

std::vector<std::string> lines_of(const std::string& screen) {
  std::vector<std::string> out;
  std::istringstream in(screen);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Cell positions of a screen line (every glyph on this screen takes one cell).
std::u32string cells(const std::string& line) {
  std::u32string out;
  for (size_t i = 0; i < line.size();) out.push_back(decode_utf8(line, i));
  return out;
}

// The cell where `text` starts in `line`, or npos.
size_t cell_of(const std::string& line, const std::string& text) {
  const size_t at = line.find(text);
  return at == std::string::npos ? at : char_count(std::string_view(line).substr(0, at));
}

// The 0-based screen row that holds `text`, or npos.
size_t row_of(const std::string& screen, const std::string& text) {
  const std::vector<std::string> lines = lines_of(screen);
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(text) != std::string::npos) return i;
  return std::string::npos;
}

// A home with nine fake Claude agents; the first works in a directory whose name holds
// dashes, with a transcript (268 900 tokens of a priced model) whose lines carry its cwd.
struct World {
  TempDir tmp;
  std::string home, tag, first_cwd;
  std::vector<Child> agents;

  World() {
    home = real_path(tmp.path());
    tag = home.substr(home.rfind('/') + 1);
    first_cwd = home + "/work/ml-pipeline";
    make_dirs(first_cwd);
    std::string encoded = first_cwd;
    for (char& c : encoded)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
    const std::string file = home + "/.claude/projects/" + encoded + "/sess-sizes.jsonl";
    const std::string cwd = "\"cwd\":\"" + first_cwd + "\",";
    write_file(
        file,
        "{\"type\":\"user\"," + cwd +
            R"("timestamp":"2026-12-13T00:00:00Z","message":{"role":"user","content":"train the model"}})"
            "\n"
            "{\"type\":\"assistant\"," + cwd +
            R"("timestamp":"2026-12-13T00:00:05Z","message":{"id":"m1","model":"claude-sonnet-4-5-20250929","role":"assistant","stop_reason":"end_turn","usage":{"input_tokens":268000,"output_tokens":900,"cache_read_input_tokens":0,"cache_creation_input_tokens":0},"content":[{"type":"text","text":"Trained the model on the new split."}]}})"
            "\n");
    set_mtime_ms(file, now_ms());
    agents.push_back(spawn_sleeper("claude", first_cwd));
    for (int i = 1; i < 9; ++i) {
      const std::string d = home + "/work/p" + std::to_string(i);
      make_dirs(d);
      agents.push_back(spawn_sleeper("claude", d));
    }
  }

  std::string script(const std::string& command) const {
    return "sh -c " +
           shell_quote("exec env -u KORVO_EXTRA_HOMES -u KORVO_MATCH -u KORVO_PRICES -u NO_COLOR HOME=" +
                       shell_quote(home) + " XDG_CONFIG_HOME=" + shell_quote(home + "/.config") + " " +
                       command) +
           "; echo EXIT=$?; exec sleep 120";
  }
  std::string korvo(const std::string& args = "") const {
    return script(shell_quote(korvo_bin()) + " --no-config --filter " + shell_quote(tag) + " " + args);
  }
  std::string pid(size_t i) const { return std::to_string(agents[i].pid()); }
};

// A left click at a 0-based screen cell, as SGR mouse reports it.
void click(Tmux& t, size_t col, size_t row) {
  const std::string at = std::to_string(col + 1) + ";" + std::to_string(row + 1);
  t.cmd({"send-keys", "-t", "t", "-l", "\x1b[<0;" + at + "M"});
  t.cmd({"send-keys", "-t", "t", "-l", "\x1b[<0;" + at + "m"});
}

// The screen line that holds `text`, or "".
std::string line_with(const std::string& screen, const std::string& text) {
  for (const std::string& l : lines_of(screen))
    if (l.find(text) != std::string::npos) return l;
  return "";
}

TEST(SizesInTmux, TableTitlesCostUnitsAndWidthAt120x40) {
  if (Tmux::missing()) GTEST_SKIP() << "tmux is not installed";
  World w;
  Tmux t("korvo-sizes-test");
  ASSERT_EQ(t.start(w.korvo(), 120, 40).status, 0);
  ASSERT_TRUE(t.shows(" 269k ")) << t.screen();
  const std::string s = t.screen();
  const std::string titles = line_with(s, "STATUS  AGENT");
  const std::string row = line_with(s, " " + w.pid(0) + " ");
  ASSERT_FALSE(titles.empty()) << s;
  ASSERT_FALSE(row.empty()) << s;

  // Right-aligned titles end where their cells end; DOING starts where the activity does.
  const size_t pid_end = cell_of(row, w.pid(0)) + w.pid(0).size();
  EXPECT_EQ(cell_of(titles, "PID") + 3, pid_end) << titles << "\n" << row;
  EXPECT_EQ(cell_of(titles, "TOK") + 3, cell_of(row, "269k") + 4) << titles << "\n" << row;
  std::smatch cost;
  ASSERT_TRUE(std::regex_search(row, cost, std::regex(R"(\$\d+\.\d\d)"))) << row;
  EXPECT_EQ(cell_of(titles, "COST") + 4, cell_of(row, cost.str()) + char_count(cost.str()))
      << titles << "\n" << row;
  // The fixture's turn has ended, so the activity leads with the attention's words.
  EXPECT_EQ(cell_of(titles, "DOING"), cell_of(row, "your turn · ")) << titles << "\n" << row;
  // The activity text has at least 30 cells up to the table's right border.
  const std::u32string title_cells = cells(titles);
  const size_t border = title_cells.find(U'│', cell_of(titles, "DOING"));
  ASSERT_NE(border, std::u32string::npos) << titles;
  EXPECT_GE(border - cell_of(titles, "DOING"), 30u) << titles;

  // Every panel has rows: the sessions panel shows at 120×40.
  EXPECT_NE(s.find("╭ Claude sessions"), std::string::npos) << s;

  // A click on a title sorts by it, a second reverses.
  const size_t title_row = row_of(s, "STATUS  AGENT");
  click(t, cell_of(titles, "CPU%"), title_row);
  EXPECT_TRUE(t.shows("s sort(cpu▼)")) << t.screen();
  click(t, cell_of(titles, "CPU%"), title_row);
  EXPECT_TRUE(t.shows("s sort(cpu▲)")) << t.screen();
  click(t, cell_of(titles, "AGENT"), title_row);
  EXPECT_TRUE(t.shows("s sort(agent▲)")) << t.screen();
}

TEST(SizesInTmux, StateInTheHeaderAndTheMoreLine) {
  if (Tmux::missing()) GTEST_SKIP() << "tmux is not installed";
  World w;
  struct Size {
    int cols, rows;
  };
  for (Size size : {Size{120, 40}, Size{80, 24}}) {
    SCOPED_TRACE(std::to_string(size.cols) + "x" + std::to_string(size.rows));
    Tmux t("korvo-sizes-test");
    ASSERT_EQ(t.start(w.korvo(), size.cols, size.rows).status, 0);
    ASSERT_TRUE(t.shows(w.pid(0))) << t.screen();
    t.keys("p");
    ASSERT_TRUE(t.shows(" PAUSED ")) << t.screen();
    const std::string header = lines_of(t.screen())[1];
    EXPECT_NE(header.find("filter:" + w.tag), std::string::npos) << header;
    EXPECT_NE(header.find(" PAUSED "), std::string::npos) << header;
    if (size.cols == 80) {
      // Nine agents do not fit: the last row says how many more there are.
      EXPECT_TRUE(t.shows(" more — PgDn")) << t.screen();
    }
  }
}

TEST(SizesInTmux, ProjectFromTheTranscriptsCwdAt200x60) {
  if (Tmux::missing()) GTEST_SKIP() << "tmux is not installed";
  World w;
  Tmux t("korvo-sizes-test");
  ASSERT_EQ(t.start(w.korvo(), 200, 60).status, 0);
  // The sessions panel names the project as its lines carry it, not "pipeline".
  auto panel_text = [&] {
    const std::string s = t.screen();
    const size_t top = row_of(s, "╭ Claude sessions");
    if (top == std::string::npos) return std::u32string();
    const std::vector<std::string> lines = lines_of(s);
    const size_t col = cell_of(lines[top], "╭ Claude sessions");
    std::u32string text;
    for (size_t i = top + 1; i < lines.size(); ++i) {
      const std::u32string c = cells(lines[i]);
      if (c.size() > col) text += c.substr(col) + U"\n";
    }
    return text;
  };
  ASSERT_TRUE(t.wait_for([&] { return panel_text().find(U" ml-pipeline ") != std::u32string::npos; }))
      << t.screen();
  EXPECT_EQ(panel_text().find(U" pipeline "), std::u32string::npos) << t.screen();
}

TEST(SizesInTmux, NoColourSelectionIsReverseVideo) {
  if (Tmux::missing()) GTEST_SKIP() << "tmux is not installed";
  World w;
  Tmux t("korvo-sizes-test");
  ASSERT_EQ(t.start(w.korvo("--no-color --sort agent"), 120, 40).status, 0);
  ASSERT_TRUE(t.shows(w.pid(8))) << t.screen();
  // The selected row (the first agent) is drawn in reverse video from its first cell on.
  ASSERT_TRUE(t.wait_for([&] {
    const std::string styled = t.cmd({"capture-pane", "-p", "-e", "-t", "t"}).out;
    for (const std::string& l : lines_of(styled))
      if (l.find("claude") != std::string::npos &&
          std::regex_search(l, std::regex("\x1b\\[[0-9;]*\\b7m")))
        return true;
    return false;
  })) << t.cmd({"capture-pane", "-p", "-e", "-t", "t"}).out;
}

TEST(SizesInTmux, OnceWritesColourOnlyToATerminal) {
  if (Tmux::missing()) GTEST_SKIP() << "tmux is not installed";
  World w;
  const RunResult piped =
      run({korvo_bin(), "--no-config", "--once", "--filter", w.tag},
          {{"HOME", w.home}, {"NO_COLOR", std::nullopt}, {"KORVO_MATCH", std::nullopt}});
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_NE(piped.out.find(w.pid(0)), std::string::npos) << piped.out;
  EXPECT_EQ(piped.out.find('\x1b'), std::string::npos) << piped.out;
  // Price note after the rows.
  EXPECT_GT(piped.out.find("prices as of"), piped.out.find(w.pid(0))) << piped.out;

  Tmux t("korvo-sizes-test");
  ASSERT_EQ(t.start(w.script(shell_quote(korvo_bin()) + " --no-config --once --filter " +
                             shell_quote(w.tag)),
                    160, 30)
                .status,
            0);
  ASSERT_TRUE(t.shows("EXIT=0")) << t.screen();
  const std::string styled = t.cmd({"capture-pane", "-p", "-e", "-t", "t"}).out;
  EXPECT_NE(styled.find("\x1b["), std::string::npos) << styled;
}

}  // namespace
}  // namespace korvo::test
