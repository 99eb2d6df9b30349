// Home list shared by all session readers.
#include "sessions/homes.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "util/utf8.hpp"

namespace korvo {

// HOME wins when it is set and non-empty; otherwise the account database entry for the real user
// id is used, and "" comes back when neither names a directory.
std::string user_home() {
  const char* h = std::getenv("HOME");
  if (h && *h) return h;
  if (struct passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return "";
}

std::vector<std::string> home_list() {
  std::vector<std::string> homes;
  // Duplicates are judged by exact string equality, so "/home/a" and "/home/a/" both stay; the
  // first occurrence keeps its place.
  auto add = [&](std::string p) {
    if (std::find(homes.begin(), homes.end(), p) == homes.end()) homes.push_back(std::move(p));
  };
  if (std::string h = user_home(); !h.empty()) add(h);
  // A value that is not valid UTF-8 is ignored whole rather than split.
  if (const char* extra = std::getenv("KORVO_EXTRA_HOMES"); extra && is_valid_utf8(extra)) {
    std::string_view rest(extra);
    while (true) {
      size_t colon = rest.find(':');
      std::string_view piece = trim_unicode_space(rest.substr(0, colon));
      if (!piece.empty()) add(std::string(piece));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return homes;
}

}  // namespace korvo
