// The manual page: groff reads it without a single warning, and it documents every option the
// binary accepts, every configuration key and environment variable, and every exit status.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/test_support.hpp"
#include "util/utf8.hpp"

namespace korvo::test {
namespace {

const std::string kManPage = std::string(KORVO_SOURCE_DIR) + "/man/korvo.1";

TEST(ManPage, GroffFindsNothingToWarnAbout) {
  RunResult r = run({"groff", "-man", "-ww", "-z", kManPage});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

TEST(ManPage, DocumentsEveryOptionKeyVariableAndStatus) {
  const std::string page = read_file(kManPage);
  // In roff source a hyphen is written \- ; a bold section entry is ".B name".
  auto escaped = [](std::string s) {
    std::string out;
    for (char c : s) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
  };

  RunResult help = run({korvo_bin(), "--help"});
  ASSERT_EQ(help.status, 0);
  // The option list ends at the first blank line; the long description follows.
  const std::string list = help.out.substr(0, help.out.find("\n\n", help.out.find("Options:")));
  const std::regex option("(^|[ ,])(--[a-z0-9-]+)");
  int options = 0;
  for (auto it = std::sregex_iterator(list.begin(), list.end(), option); it != std::sregex_iterator();
       ++it) {
    ++options;
    EXPECT_NE(page.find(escaped((*it)[2])), std::string::npos) << (*it)[2];
  }
  EXPECT_GE(options, 24);

  for (const char* key : {"interval", "sort", "sort_desc", "tokens", "theme", "no_color", "compact",
                          "notify", "match"})
    EXPECT_NE(page.find(std::string("\n.B ") + key + "\n"), std::string::npos) << key;
  for (const char* var : {"KORVO_MATCH", "KORVO_PRICES", "KORVO_EXTRA_HOMES", "CLAUDE_CONFIG_DIR",
                          "CODEX_HOME", "NO_COLOR", "XDG_CONFIG_HOME", "HOME", "PATH"})
    EXPECT_NE(page.find(std::string("\n.B ") + var + "\n"), std::string::npos) << var;
  const size_t statuses = page.find(".SH EXIT STATUS");
  ASSERT_NE(statuses, std::string::npos);
  for (const char* status : {"0", "2", "3", "4", "5"})
    EXPECT_NE(page.find(std::string("\n.B ") + status + "\n", statuses), std::string::npos) << status;
}

// Typeset for an 80-column terminal, the examples fit without wrapping, and the keys the
// view takes are all there.
TEST(ManPage, ExamplesFitEightyColumnsAndEveryKeyIsListed) {
  RunResult r = run({"sh", "-c", "groff -man -Tutf8 -rLL=80n " + shell_quote(kManPage) + " | col -bx"});
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t at = r.out.find("\nEXAMPLES\n");
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string examples = r.out.substr(at + 1, r.out.find("\n\n\n", at + 1) - at);
  size_t lines = 0;
  for (size_t i = 0; i < examples.size();) {
    size_t nl = examples.find('\n', i);
    if (nl == std::string::npos) nl = examples.size();
    EXPECT_LE(char_count(std::string_view(examples).substr(i, nl - i)), 80u)
        << examples.substr(i, nl - i);
    ++lines;
    i = nl + 1;
  }
  EXPECT_GE(lines, 6u) << examples;
  const std::string page = read_file(kManPage);
  for (const char* key : {"F10", "F1\n", "F6", "F3", "F4", "F9", ".B t\n", ".B C\n", "8 COST",
                          "column title"})
    EXPECT_NE(page.find(key), std::string::npos) << key;
}

}  // namespace
}  // namespace korvo::test
