// Start-up decisions of the run sequence that are not visible in the output modes.
#include "app/run.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/cli.hpp"

namespace korvo {
namespace {

// Each row gives the option, the theme and the NO_COLOR value with the palette expected: the
// option or a non-empty NO_COLOR gives "no-color" whatever the theme, and with neither the theme
// passes through unchanged, nullopt included.
TEST(Run, PaletteChoice) {
  struct Case {
    bool no_color;
    std::optional<std::string> theme;
    const char* env;
    std::optional<std::string> palette;
  };
  const std::vector<Case> cases = {
      {false, std::nullopt, nullptr, std::nullopt},
      {false, "nord", nullptr, "nord"},
      {false, "mono", "", "mono"},  // NO_COLOR present but empty does not count
      {false, "nord", "1", "no-color"},
      {true, "dracula", nullptr, "no-color"},
      {true, std::nullopt, nullptr, "no-color"},
  };
  for (const auto& c : cases) {
    Args a;
    a.no_color = c.no_color;
    a.theme = c.theme;
    EXPECT_EQ(choose_palette(a, c.env), c.palette)
        << c.no_color << " " << c.theme.value_or("-") << " " << (c.env ? c.env : "unset");
  }
}

// Three levels built with std::throw_with_nested; error_chain walks from the outer message inward
// and joins the messages with ": ", while an exception with nothing nested gives only its own
// message.
TEST(Run, ErrorChainJoinsNestedCauses) {
  try {
    try {
      try {
        throw std::runtime_error("No such device");
      } catch (...) {
        std::throw_with_nested(std::runtime_error("terminal set-up"));
      }
    } catch (...) {
      std::throw_with_nested(std::runtime_error("interactive"));
    }
  } catch (const std::exception& e) {
    EXPECT_EQ(error_chain(e), "interactive: terminal set-up: No such device");
  }
  EXPECT_EQ(error_chain(std::runtime_error("plain")), "plain");
}

}  // namespace
}  // namespace korvo
