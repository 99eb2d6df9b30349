// Permission-bypass flag detection.
#include "sampling/dangerous_flag.hpp"

#include <array>

namespace korvo {

namespace {

// Checked in this order and the first hit is returned, so the full
// "--dangerously-skip-permissions" is reported before the shorter "--dangerously" that also
// matches it.
constexpr std::array<std::string_view, 7> kDangerousFlags = {
    "--dangerously-skip-permissions", "--dangerously", "--no-permission-prompt",
    "--no-permissions", "--allow-dangerously-", "--allow-dangerous", "--yolo"};

// True when `phrase` opens `text` or follows a space, so "xsudo claude" does not count.
bool starts_or_contains_word(std::string_view text, std::string_view phrase) {
  if (text.substr(0, phrase.size()) == phrase) return true;
  std::string spaced = " ";
  spaced += phrase;
  return text.find(spaced) != std::string_view::npos;
}

}  // namespace

std::string dangerous_flag(std::string_view cmdline) {
  // Only ASCII letters are lowered; other bytes stay as they are.
  std::string lower(cmdline);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view flag : kDangerousFlags)
    if (lower.find(flag) != std::string::npos) return std::string(flag);
  if (starts_or_contains_word(lower, "sudo claude")) return "sudo claude";
  if (starts_or_contains_word(lower, "sudo codex")) return "sudo codex";
  return "";
}

}  // namespace korvo
