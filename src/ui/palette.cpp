// The seven built-in palettes and the once-only installation.
#include "ui/palette.hpp"

#include <atomic>
#include <mutex>
#include <string>

#include "util/utf8.hpp"

namespace korvo::ui {
namespace {

using tk::Color;

// Splits 0xRRGGBB with shifts, and the casts keep the low byte. For example, 0x7d96a5 gives red
// 0x7d, green 0x96 and blue 0xa5.
constexpr Color rgb(uint32_t v) {
  return Color::rgb(static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                    static_cast<uint8_t>(v));
}
// Short names for the no_color row, which uses only these three named colours and never an RGB
// value.
constexpr Color R = tk::kReset;
constexpr Color G = tk::kGray;
constexpr Color D = tk::kDarkGray;

// Roles in declaration order of Palette.
constexpr Palette kPalettes[] = {
    // default
    {rgb(0x7d96a5), rgb(0x46555f), rgb(0xe1ded7), rgb(0xa5aab2), rgb(0x325578), R,
     rgb(0x14161a), rgb(0x78d796), rgb(0x8cd7b9), rgb(0xc3d282), rgb(0xc3c3c3), rgb(0xe1af6e),
     rgb(0xc8afd7), rgb(0x6e696c), rgb(0xe1c38c), rgb(0xc8afd7), rgb(0xb4c8d7), rgb(0xa0c896),
     rgb(0xe1c38c), rgb(0x3c414b), rgb(0xf0af5f), rgb(0xdca09b), rgb(0xebb46e), rgb(0xa0c896),
     rgb(0xa5d7d2), rgb(0xc8aad2), rgb(0xe1c38c), rgb(0xdca09b), rgb(0xa0c896), rgb(0xa0b4d7)},
    // light
    {rgb(0x5a6e82), rgb(0xafb9c3), rgb(0x282c34), rgb(0x737a84), rgb(0xc3d7f0), R,
     rgb(0xeef0f3), rgb(0x197d41), rgb(0x14786e), rgb(0x787d19), rgb(0x696969), rgb(0xaf6919),
     rgb(0x785096), rgb(0xa09ea0), rgb(0x9b731e), rgb(0x785096), rgb(0x285f8c), rgb(0x4b8741),
     rgb(0x9b731e), rgb(0xd2d7de), rgb(0xaf6e14), rgb(0xb43732), rgb(0xa06914), rgb(0x37782d),
     rgb(0x196e69), rgb(0x6e4682), rgb(0x916414), rgb(0x963c37), rgb(0x376e2d), rgb(0x2d508c)},
    // dracula
    {rgb(0xbd93f9), rgb(0x624f84), rgb(0xf8f8f2), rgb(0x9696a5), rgb(0x44475a), R,
     rgb(0x272935), rgb(0x50fa7b), rgb(0x8be9fd), rgb(0xf1fa8c), rgb(0xc8c8c8), rgb(0xffb86c),
     rgb(0xbd93f9), rgb(0x624f84), rgb(0xff79c6), rgb(0xbd93f9), rgb(0x8be9fd), rgb(0x50fa7b),
     rgb(0xffb86c), rgb(0x323548), rgb(0xf0af5f), rgb(0xdca09b), rgb(0xebb46e), rgb(0xa0c896),
     rgb(0xa5d7d2), rgb(0xc8aad2), rgb(0xe1c38c), rgb(0xdca09b), rgb(0xa0c896), rgb(0xa0b4d7)},
    // nord
    {rgb(0x88c0d0), rgb(0x4c6474), rgb(0xeceff4), rgb(0xb4bcc6), rgb(0x4c566a), R,
     rgb(0x2e3440), rgb(0xa3be8c), rgb(0x8fbcbb), rgb(0xebcb8b), rgb(0xd8dee9), rgb(0xd08770),
     rgb(0xb48ead), rgb(0x4c6474), rgb(0xebcb8b), rgb(0xb48ead), rgb(0x8fbcbb), rgb(0xa3be8c),
     rgb(0xebcb8b), rgb(0x3b4252), rgb(0xf0af5f), rgb(0xdca09b), rgb(0xebb46e), rgb(0xa0c896),
     rgb(0xa5d7d2), rgb(0xc8aad2), rgb(0xe1c38c), rgb(0xdca09b), rgb(0xa0c896), rgb(0xa0b4d7)},
    // gruvbox
    {rgb(0xd69958), rgb(0x665c54), rgb(0xebdbb2), rgb(0xa89984), rgb(0x504945), R,
     rgb(0x282828), rgb(0xb8bb26), rgb(0x8ec07c), rgb(0xfabd2f), rgb(0xd5c4a1), rgb(0xfe8019),
     rgb(0xd3869b), rgb(0x7c6f64), rgb(0xfabd2f), rgb(0xd3869b), rgb(0x83a598), rgb(0xb8bb26),
     rgb(0xfe8019), rgb(0x3c3836), rgb(0xf0af5f), rgb(0xdca09b), rgb(0xebb46e), rgb(0xa0c896),
     rgb(0xa5d7d2), rgb(0xc8aad2), rgb(0xe1c38c), rgb(0xdca09b), rgb(0xa0c896), rgb(0xa0b4d7)},
    // mono
    {rgb(0xb4b4b4), rgb(0x5a5a5a), rgb(0xe6e6e6), rgb(0xa0a0a0), rgb(0x3c3c3c), R,
     rgb(0x181818), rgb(0xf5f5f5), rgb(0xdcdcdc), rgb(0xc8c8c8), rgb(0xb4b4b4), rgb(0x969696),
     rgb(0x787878), rgb(0x5a5a5a), rgb(0xdcdcdc), rgb(0xb4b4b4), rgb(0xc8c8c8), rgb(0xdcdcdc),
     rgb(0xb4b4b4), rgb(0x323232), rgb(0xc8c8c8), rgb(0xf5f5f5), rgb(0xd2d2d2), rgb(0xaaaaaa),
     rgb(0xebebeb), rgb(0xd7d7d7), rgb(0xc3c3c3), rgb(0xafafaf), rgb(0xcdcdcd), rgb(0xe1e1e1)},
    // no_color
    {R, D, R, D, D, R, R, R, R, R, G, G, G, D, G, G, G, G, R, D, R, R, G, D, R, R, R, R, R, R},
};
// The enumerators are indexes into kPalettes, so their order must follow the table's rows. A new
// palette needs a row and an enumerator in the same position.
enum Theme { kDefault, kLight, kDracula, kNord, kGruvbox, kMono, kNoColor };

// This flag is shared by select_theme and palette(), and whichever runs first fixes the palette
// for the whole process. A select_theme call after the first palette() call, or a second
// select_theme call, changes nothing.
std::once_flag g_once;
// Points into the static kPalettes table and is written only inside the call_once initializers, so
// the returned references stay valid for the process.
const Palette* g_installed = nullptr;

}  // namespace

// Names are compared after ASCII lowercasing, so "Nord" and "NORD" both give nord. "monochrome" is
// an alias for mono. Any unrecognised name gives the default palette rather than an error.
const Palette& palette_named(std::string_view name) {
  const std::string n = lowercase_ascii(name);
  if (n == "light") return kPalettes[kLight];
  if (n == "dracula") return kPalettes[kDracula];
  if (n == "nord") return kPalettes[kNord];
  if (n == "gruvbox") return kPalettes[kGruvbox];
  if (n == "mono" || n == "monochrome") return kPalettes[kMono];
  if (n == "no-color") return kPalettes[kNoColor];
  return kPalettes[kDefault];
}

// Only the first call to either function installs a palette. A theme chosen after palette() has
// run is silently ignored, so this must be called before drawing starts.
void select_theme(std::string_view name) {
  std::call_once(g_once, [&] { g_installed = &palette_named(name); });
}

// call_once guarantees g_installed is set before it is dereferenced. Concurrent first calls run
// one initializer, and the others wait for it.
const Palette& palette() {
  std::call_once(g_once, [] { g_installed = &kPalettes[kDefault]; });
  return *g_installed;
}

}  // namespace korvo::ui
