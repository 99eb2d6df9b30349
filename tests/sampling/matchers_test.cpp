// Agent matcher tests: label lookup, program keys, user matcher parsing and the listing.
#include "sampling/matchers.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace korvo {
namespace {

// Tries the built-in matchers and then the given user matchers.
std::optional<std::string> label_of(std::string_view cmdline,
                                    const std::vector<Matcher>& user = {}) {
  return match_label(cmdline, builtin_matchers(), user);
}

// Matching is case-sensitive ("Claude" fails) and needs word boundaries ("claudex" fails).
// Built-in matchers see the program key, not the raw line, so "vim claude" fails. "gh -R x
// copilot" fails because the flag's value x stays between gh and copilot. "ollama list" fails
// because only run, chat, serve or nothing may follow ollama.
TEST(Matchers, BuiltinLabels) {
  struct Case {
    std::string cmdline;
    std::optional<std::string> label;
  };
  const std::vector<Case> cases = {
      {"/usr/local/bin/claude --resume", "claude"},
      {"claude.exe", "claude"},
      {"C:\\tools\\claude.cmd -p hi", "claude"},
      {"Claude", std::nullopt},
      {"claude-code", "claude"},
      {"claudex", std::nullopt},
      {"node /usr/lib/node_modules/@anthropic-ai/claude-code/cli.js", "claude-code"},
      {"node /usr/lib/node_modules/@openai/codex/bin/codex.js", "openai-codex"},
      {"/home/u/.local/bin/codex exec", "codex"},
      {"python3 -m aider --model x", "aider"},
      {"python3 -u /home/u/bin/aider", "aider"},
      {"aider.chat", "aider"},
      {"python -c print", std::nullopt},
      {"python3 -c claude", "claude"},
      {"bash -x claude", "claude"},
      {"bash -m claude", "claude"},
      {"ollama serve", "ollama"},
      {"ollama run llama3", "ollama"},
      {"ollama", "ollama"},
      {"ollama list", std::nullopt},
      {"gh copilot suggest", "copilot"},
      {"gh --verbose copilot explain", "copilot"},
      {"gh -R x copilot", std::nullopt},
      {"github-copilot-cli what", "copilot"},
      {"/opt/goose-server --port 1", "block-goose"},
      {"goose session", "goose"},
      {"node /x/@google/gemini-cli/dist/index.js", "gemini-cli"},
      {"gemini-cli", "gemini"},
      {"node /x/@sourcegraph/amp/dist/main.js", "amp"},
      {"amp", "amp"},
      {"cursor-agent", "cursor-agent"},
      {"continue-agent", "continue"},
      {"opencode", "opencode"},
      {"cody", "cody"},
      {"crush", "crush"},
      {"mods", "mods"},
      {"sgpt", "sgpt"},
      {"llm chat", "llm"},
      {"fabric -p x", "fabric"},
      // Arguments of a plain program are not part of its key.
      {"vim claude", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      // Unicode white space separates words (U+00A0, U+3000).
      {"claude\xC2\xA0--resume", "claude"},
      {"node\xE3\x80\x80/x/claude", "claude"},
  };
  // A separately built list takes the pattern-by-pattern path; both must agree.
  const auto fresh = make_builtin_matchers();
  // Each command line is checked against the shared built-in list and against the freshly built
  // one, and both must give the same label.
  for (const auto& c : cases) {
    EXPECT_EQ(label_of(c.cmdline), c.label) << "cmdline: " << c.cmdline;
    EXPECT_EQ(match_label(c.cmdline, fresh, {}), c.label) << "cmdline: " << c.cmdline;
  }
}

// The key keeps the program path and drops tokens that start with a dash. Programs whose name
// starts with "python", in any case and with a version or .EXE suffix, keep their first non-flag
// argument, and so do gh and ollama. "pytho" and node keep nothing after the program. After -m,
// the next token is kept even when it starts with a dash.
TEST(Matchers, ProgramKeys) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"python3 -m aider --model x", "python3 aider"},
      {"python3 -u /home/u/bin/aider", "python3 /home/u/bin/aider"},
      {"python -c print", "python print"},
      {"python -m -weird", "python -weird"},
      {"/usr/bin/Python3.11.EXE -B x.py", "/usr/bin/Python3.11.EXE x.py"},
      {"node --inspect", "node"},
      {"pythonista script", "pythonista script"},
      {"pytho script", "pytho"},
      {"gh -m copilot", "gh copilot"},
      {"ollama chat", "ollama chat"},
      {"/bin/ls -la", "/bin/ls"},
      {"", ""},
  };
  for (const auto& [cmdline, key] : cases) {
    EXPECT_EQ(program_key(cmdline), key) << "cmdline: " << cmdline;
  }
}

TEST(Matchers, UserMatchersParseAndOrder) {
  // Labels and patterns are split at the first '=' and trimmed, so "b = y=z " gives b and "y=z".
  // Entries without '=', with an empty side, with a pattern that fails to compile, or with one too
  // large to build are dropped. The environment string splits at ';' and skips empty parts. Option
  // entries come before environment entries.
  const auto user = parse_user_matchers(
      {"a=x", "b = y=z ", "noequals", "=pat", "lbl=", "bad=(", "huge=((a{1000}){1000}){1000}"},
      " ; bot = python.*bot\\.py ;; ");
  ASSERT_EQ(user.size(), 3u);
  EXPECT_EQ(user[0].label, "a");
  EXPECT_EQ(user[0].source, "x");
  EXPECT_EQ(user[1].label, "b");
  EXPECT_EQ(user[1].source, "y=z");
  EXPECT_EQ(user[2].label, "bot");
  EXPECT_EQ(user[2].source, "python.*bot\\.py");
  for (const auto& m : user) EXPECT_TRUE(m.whole_cmdline);

  EXPECT_TRUE(parse_user_matchers({}, nullptr).empty());
  EXPECT_TRUE(parse_user_matchers({}, "").empty());
  // A KORVO_MATCH value that is not valid UTF-8 is ignored as a whole.
  EXPECT_TRUE(parse_user_matchers({}, "a=b;\xFF").empty());
}

TEST(Matchers, UserMatchersAfterBuiltins) {
  const auto user = parse_user_matchers({"mine=claude", "bot=python.*bot\\.py", "bot2=bot"},
                                        nullptr);
  // Built-ins are tried first, so "mine=claude" does not take over a real claude process.
  EXPECT_EQ(label_of("/usr/bin/claude", user), "claude");
  EXPECT_EQ(label_of("node /n/@anthropic-ai/claude-code/cli.js", user), "claude-code");
  // No built-in matches "vim claude", so the user matcher, which sees the whole command line, gets
  // it.
  EXPECT_EQ(label_of("vim claude", user), "mine");
  EXPECT_EQ(label_of("python3 /srv/bot.py", user), "bot");  // first user match wins
  // The user pattern is anchored on the whole command line, so it catches "ollama list", which the
  // built-in ollama pattern rejects.
  EXPECT_EQ(label_of("ollama list", parse_user_matchers({"o=^ollama list$"}, nullptr)), "o");
}

TEST(Matchers, UnicodeWhiteSpaceInPatterns) {
  // In user patterns, \s and \S treat Unicode white space as space, also inside a character class.
  // An escaped backslash followed by 's' stays literal. In "[\s-_]" the dash after \s is a literal
  // character, so '-', '_' and U+3000 all match.
  const auto user = parse_user_matchers(
      {"out=foo\\sbar", "cls=^x[\\s,]y$", "neg=^p\\Sq$", "lit=a\\\\sb", "dash=^m[\\s-_]n$"},
      nullptr);
  ASSERT_EQ(user.size(), 5u);
  struct Case {
    std::string cmdline;
    std::optional<std::string> label;
  };
  const std::vector<Case> cases = {
      {"foo\xE2\x80\x83" "bar", "out"},  // U+2003 EM SPACE
      {"foo\tbar", "out"},
      {"x\xE2\x80\xA8y", "cls"},  // U+2028 inside a class
      {"x,y", "cls"},
      {"p\xC2\xA0q", std::nullopt},  // \S rejects U+00A0
      {"p\xC3\xA9q", "neg"},
      {"a\\sb", "lit"},  // an escaped backslash before 's' is not \s
      {"a b", std::nullopt},
      {"m-n", "dash"},
      {"m_n", "dash"},
      {"m\xE3\x80\x80n", "dash"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(label_of(c.cmdline, user), c.label) << "cmdline: " << c.cmdline;
  }
}

TEST(Matchers, TruncatesAtCharacterBoundary) {
  const auto user = parse_user_matchers({"far=needle", "tail=a$"}, nullptr);
  // Only match lies beyond byte 16384.
  std::string long_line = "prog " + std::string(16500, 'x') + " needle";
  ASSERT_GT(long_line.size(), 16384u + 100);
  EXPECT_EQ(label_of(long_line, user), std::nullopt);
  // A two-byte character straddles byte 16384: the cut backs up to byte 16383.
  std::string straddle = "prog " + std::string(16383 - 5, 'a') + "\xC3\xA9" + "zzz";
  ASSERT_EQ(straddle.substr(16383, 2), "\xC3\xA9");
  EXPECT_EQ(label_of(straddle, user), "tail");
}

TEST(Matchers, BuiltinListing) {
  std::ostringstream out;
  // Each row is the label padded to 18 columns followed by the pattern source. There is one row
  // per built-in matcher, 22 in all, in list order.
  print_builtins(out);
  const std::string text = out.str();
  std::istringstream lines(text);
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  ASSERT_EQ(rows.size(), 22u);
  EXPECT_EQ(rows[0], "claude            (^|[\\s/\\\\])claude(-code)?(\\.(exe|cmd|ps1|bat))?(\\s|$)");
  EXPECT_EQ(rows[1], "claude-code       @anthropic-ai[/\\\\]claude-code");
  EXPECT_EQ(rows[11], "copilot           gh[\\s-]copilot|github-copilot-cli");
  EXPECT_EQ(rows[19], "ollama            (^|[\\s/\\\\])ollama(\\s+(run|chat|serve)|$)");
  EXPECT_EQ(rows[21].substr(0, 18), "block-goose       ");
  EXPECT_EQ(builtin_matchers().size(), 22u);
}

}  // namespace
}  // namespace korvo
