// The seven palettes: names and their spellings, a few roles of each checked against the
// theme tables, the colourless palette using only the terminal's own colours, and the
// once-only installation.
#include "ui/palette.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <string>

namespace korvo::ui {
namespace {

tk::Color hex(uint32_t v) {
  return tk::Color::rgb(static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v));
}

TEST(Palette, NamesAndRoles) {
  EXPECT_EQ(palette_named("NORD"), palette_named("nord"));
  EXPECT_EQ(palette_named("GruvBox"), palette_named("gruvbox"));
  EXPECT_EQ(palette_named("mono"), palette_named("Monochrome"));
  EXPECT_EQ(palette_named("solarized"), palette_named("default"));
  EXPECT_EQ(palette_named(""), palette_named("default"));
  // Only ASCII letters are lowercased: a dotted capital İ does not make "lİght" light.
  EXPECT_EQ(palette_named("l\u0130ght"), palette_named("default"));

  struct Case {
    const char* theme;
    tk::Color accent, busy, row_odd, agent6;
  };
  const Case cases[] = {
      {"default", hex(0x7d96a5), hex(0x78d796), hex(0x14161a), hex(0xa0b4d7)},
      {"light", hex(0x5a6e82), hex(0x197d41), hex(0xeef0f3), hex(0x2d508c)},
      {"dracula", hex(0xbd93f9), hex(0x50fa7b), hex(0x272935), hex(0xa0b4d7)},
      {"nord", hex(0x88c0d0), hex(0xa3be8c), hex(0x2e3440), hex(0xa0b4d7)},
      {"gruvbox", hex(0xd69958), hex(0xb8bb26), hex(0x282828), hex(0xa0b4d7)},
      {"mono", hex(0xb4b4b4), hex(0xf5f5f5), hex(0x181818), hex(0xe1e1e1)},
      {"no-color", tk::kReset, tk::kReset, tk::kReset, tk::kReset},
  };
  std::set<std::string> distinct;
  for (const Case& c : cases) {
    const Palette& p = palette_named(c.theme);
    EXPECT_EQ(p.accent, c.accent) << c.theme;
    EXPECT_EQ(p.busy, c.busy) << c.theme;
    EXPECT_EQ(p.row_odd, c.row_odd) << c.theme;
    EXPECT_EQ(p.agent6, c.agent6) << c.theme;
    EXPECT_EQ(p.row_even, tk::kReset) << c.theme;
    distinct.insert(c.theme);
  }
  const Palette& light = palette_named("light");
  EXPECT_EQ(light.mem_free, hex(0xd2d7de));
  EXPECT_EQ(light.cool, hex(0x37782d));
  const Palette& nc = palette_named("no-color");
  EXPECT_EQ(nc.track, tk::kDarkGray);
  EXPECT_EQ(nc.idle, tk::kGray);
  EXPECT_EQ(nc.mem_agents, tk::kReset);
  // Every role of the colourless palette is one of the terminal's own colours.
  std::array<tk::Color, 30> roles;
  static_assert(sizeof(roles) == sizeof(Palette));
  std::memcpy(static_cast<void*>(roles.data()), &nc, sizeof(Palette));
  for (size_t i = 0; i < roles.size(); ++i) {
    const tk::Color c = roles[i];
    EXPECT_TRUE(c == tk::kReset || c == tk::kGray || c == tk::kDarkGray) << "role " << i;
  }
}

TEST(Palette, TheFirstSelectionOrReadWins) {
  const Palette first = palette();
  select_theme("light");
  select_theme("no-color");
  EXPECT_EQ(palette(), first);
  EXPECT_EQ(palette(), palette_named("default"));
}

}  // namespace
}  // namespace korvo::ui
