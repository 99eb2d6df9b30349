// Agent matchers: which processes are agents, and under which label.
//
// A process is an agent when a built-in matcher accepts its program key (the program word,
// plus the script or subcommand for interpreters and launchers) or a whole-command-line
// matcher accepts its command line. Users add whole-command-line matchers as "label=regex".
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace korvo {

struct Matcher {
  std::string label;
  // Pattern text as written; the listing prints it.
  std::string source;
  // Compiled form; `\s` has been widened to Unicode white space before compiling.
  std::shared_ptr<const re2::RE2> regex;
  // true: tested against the whole (truncated) command line; false: against the program key.
  bool whole_cmdline = false;
};

// Longest command-line prefix examined by the lookup, in bytes.
inline constexpr size_t kMaxCmdlineBytes = 16384;

// The 22 built-in matchers in lookup order, compiled once.
const std::vector<Matcher>& builtin_matchers();

// Builds a fresh built-in list (throws std::runtime_error "builtin regex: ..." if a pattern
// fails to compile, which the fixed table never does).
std::vector<Matcher> make_builtin_matchers();

// One line per built-in: label padded to 16, two spaces, pattern source.
void print_builtins(std::ostream& out);

// User matchers from the merged `match` list, then from KORVO_MATCH (nullable). Entries
// without '=', with an empty side or with a pattern that does not compile are dropped
// without a message.
std::vector<Matcher> parse_user_matchers(const std::vector<std::string>& match_list,
                                         const char* korvo_match_env);

// The label of the first matcher that accepts `cmdline` (built-ins first), or nothing.
std::optional<std::string> match_label(std::string_view cmdline,
                                       const std::vector<Matcher>& builtins,
                                       const std::vector<Matcher>& user);

// Exposed for tests and for callers that want the key without a lookup.
std::string program_key(std::string_view cmdline);

// Whether a program of this name (a path or a process's command name) is an interpreter or
// a launcher, whose program key takes a later word of its command line: the same name can
// then run a different agent, or none, depending on its arguments.
bool runs_programs_by_argument(std::string_view program);

// Rewrites `\s` / `\S` so they cover every Unicode White_Space code point, not just ASCII.
std::string widen_whitespace_classes(std::string_view pattern);

}  // namespace korvo
