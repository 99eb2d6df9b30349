// Home list shared by all session readers.
#include "sessions/homes.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace korvo {

namespace {

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string user_home() {
  const char* h = std::getenv("HOME");
  if (h && *h) return h;
  if (struct passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return "";
}

std::vector<std::string> home_list() {
  std::vector<std::string> homes;
  auto add = [&](std::string p) {
    if (std::find(homes.begin(), homes.end(), p) == homes.end()) homes.push_back(std::move(p));
  };
  if (std::string h = user_home(); !h.empty()) add(h);
  if (const char* extra = std::getenv("KORVO_EXTRA_HOMES"); extra && valid_utf8(extra)) {
    std::string_view rest(extra);
    while (true) {
      size_t colon = rest.find(':');
      std::string_view piece = trim(rest.substr(0, colon));
      if (!piece.empty()) add(std::string(piece));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return homes;
}

}  // namespace korvo
