// Agent matchers: the built-in table, user "label=regex" matchers and the per-process lookup.
//
// The lookup runs for every process on every pass, so it works on views of the command line
// and reuses one per-thread buffer for the program key instead of allocating per call.
#include "sampling/matchers.hpp"

#include <re2/re2.h>
#include <re2/set.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <ostream>
#include <stdexcept>

namespace korvo {

namespace {

// Every Unicode White_Space code point, as the body of an RE2 character class.
constexpr std::string_view kWhiteSpaceBody =
    "\\t-\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}"
    "\\x{3000}";

// Length in bytes of the Unicode White_Space character starting at s[i], or 0.
size_t white_space_len(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return (b0 == ' ' || (b0 >= '\t' && b0 <= '\r')) ? 1 : 0;
  const size_t left = s.size() - i;
  if (b0 == 0xC2) {
    if (left < 2) return 0;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;
  }
  if (b0 < 0xE1 || b0 > 0xE3 || left < 3) return 0;
  const auto b1 = static_cast<unsigned char>(s[i + 1]);
  const auto b2 = static_cast<unsigned char>(s[i + 2]);
  if (b0 == 0xE1) return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;           // U+1680
  if (b0 == 0xE3) return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;           // U+3000
  if (b1 == 0x80) {
    if (b2 >= 0x80 && b2 <= 0x8A) return 3;                            // U+2000..U+200A
    return (b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) ? 3 : 0;           // U+2028/2029/202F
  }
  return (b1 == 0x81 && b2 == 0x9F) ? 3 : 0;                           // U+205F
}

std::string_view trim_white_space(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    const size_t n = white_space_len(s, b);
    if (n == 0) break;
    b += n;
  }
  s.remove_prefix(b);
  // Scan forward for the end of the last non-space character: white space cannot be
  // recognised reliably from the back of a UTF-8 string.
  size_t end = 0;
  size_t i = 0;
  while (i < s.size()) {
    const size_t n = white_space_len(s, i);
    if (n) {
      i += n;
    } else {
      ++i;
      end = i;
    }
  }
  return s.substr(0, end);
}

bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) return false;
    p += n;
    left -= n;
  }
  return true;
}

// Cuts to at most kMaxCmdlineBytes, backing up to the start of a character.
std::string_view truncate_cmdline(std::string_view s) {
  if (s.size() <= kMaxCmdlineBytes) return s;
  size_t cut = kMaxCmdlineBytes;
  for (int step = 0; step < 3 && cut > 0 &&
                     (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80;
       ++step) {
    --cut;
  }
  return s.substr(0, cut);
}

// Yields the words of a text split at Unicode white space.
class Words {
 public:
  explicit Words(std::string_view s) : s_(s) {}
  bool next(std::string_view& word) {
    while (pos_ < s_.size()) {
      const size_t n = white_space_len(s_, pos_);
      if (!n) break;
      pos_ += n;
    }
    if (pos_ >= s_.size()) return false;
    const size_t start = pos_;
    while (pos_ < s_.size() && white_space_len(s_, pos_) == 0) ++pos_;
    word = s_.substr(start, pos_ - start);
    return true;
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != lower[i]) return false;
  }
  return true;
}

bool istarts_with(std::string_view a, std::string_view lower) {
  return a.size() >= lower.size() && iequals(a.substr(0, lower.size()), lower);
}

enum class ProgramKind { Plain, Interpreter, Launcher };

ProgramKind classify(std::string_view word) {
  const size_t slash = word.find_last_of("/\\");
  if (slash != std::string_view::npos) word.remove_prefix(slash + 1);
  if (word.size() >= 4) {
    const std::string_view ext = word.substr(word.size() - 4);
    if (iequals(ext, ".exe") || iequals(ext, ".cmd") || iequals(ext, ".ps1") ||
        iequals(ext, ".bat")) {
      word.remove_suffix(4);
    }
  }
  if (istarts_with(word, "python")) return ProgramKind::Interpreter;
  static constexpr std::array<std::string_view, 11> kInterpreters = {
      "sh", "bun", "zsh", "node", "deno", "ruby", "perl", "bash", "dash", "fish", "nodejs"};
  for (auto name : kInterpreters) {
    if (iequals(word, name)) return ProgramKind::Interpreter;
  }
  if (iequals(word, "gh") || iequals(word, "ollama")) return ProgramKind::Launcher;
  return ProgramKind::Plain;
}

// The program key of an already truncated command line. Returns a view into `text` when the
// key is the program word alone, otherwise a view into `buf`.
std::string_view build_key(std::string_view text, std::string& buf) {
  Words words(text);
  std::string_view program;
  if (!words.next(program)) return {};
  const ProgramKind kind = classify(program);
  if (kind == ProgramKind::Plain) return program;

  std::string_view taken;
  bool found = false;
  bool take_next = false;
  std::string_view w;
  while (words.next(w)) {
    if (take_next || w.front() != '-') {
      taken = w;
      found = true;
      break;
    }
    if (kind == ProgramKind::Interpreter && (w == "-m" || w == "-c")) take_next = true;
  }
  if (!found) return program;
  buf.clear();
  buf.append(program);
  buf.push_back(' ');
  buf.append(taken);
  return buf;
}

std::string whole_with_suffix(std::string_view core) {
  static constexpr std::string_view kPrefix = "(^|[\\s/\\\\])";
  static constexpr std::string_view kSuffix = "(\\.(exe|cmd|ps1|bat))?(\\s|$)";
  std::string s(kPrefix);
  s.append(core);
  s.append(kSuffix);
  return s;
}

std::string with_prefix(std::string_view rest) {
  std::string s("(^|[\\s/\\\\])");
  s.append(rest);
  return s;
}

std::shared_ptr<const re2::RE2> compile(std::string_view source, const re2::RE2::Options& opts) {
  auto re = std::make_shared<const re2::RE2>(widen_whitespace_classes(source), opts);
  if (!re->ok()) return nullptr;
  return re;
}

// The program-key patterns of the built-in list compiled a second time as one RE2 set, so a
// lookup scans the key once instead of once per pattern. The set reports every pattern that
// matches; the lowest table index wins, which keeps the table-order tie-break. The few
// whole-command-line patterns stay separate: each starts with a literal, which RE2 finds
// with memchr, far faster on a 16 KB command line than a set's automaton.
class BuiltinSets {
 public:
  explicit BuiltinSets(const std::vector<Matcher>& list)
      : list_(list), key_set_(options(), re2::RE2::UNANCHORED) {
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i].whole_cmdline) continue;
      if (key_set_.Add(widen_whitespace_classes(list[i].source), nullptr) < 0) return;
      key_index_.push_back(i);
    }
    ok_ = key_set_.Compile();
  }

  // Whether `builtins` is (a copy of) the list these sets were built from.
  bool serves(const std::vector<Matcher>& builtins) const {
    if (!ok_ || builtins.size() != list_.size()) return false;
    for (size_t i = 0; i < builtins.size(); ++i) {
      if (builtins[i].regex != list_[i].regex) return false;
    }
    return true;
  }

  // Index of the first matching built-in, -1 for none, -2 when the set could not run.
  long first_match(std::string_view key, std::string_view text) const {
    thread_local std::vector<int> hits;
    hits.clear();
    re2::RE2::Set::ErrorInfo info{};
    long best = static_cast<long>(list_.size());
    if (key_set_.Match(re2::StringPiece(key.data(), key.size()), &hits, &info)) {
      for (int h : hits) best = std::min(best, static_cast<long>(key_index_[static_cast<size_t>(h)]));
    } else if (info.kind != re2::RE2::Set::kNoError) {
      return -2;
    }
    for (long i = 0; i < best; ++i) {
      const Matcher& m = list_[static_cast<size_t>(i)];
      if (m.whole_cmdline &&
          re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *m.regex)) {
        return i;
      }
    }
    return best < static_cast<long>(list_.size()) ? best : -1;
  }

 private:
  static re2::RE2::Options options() {
    re2::RE2::Options opts;
    opts.set_log_errors(false);
    return opts;
  }

  const std::vector<Matcher>& list_;
  re2::RE2::Set key_set_;
  std::vector<size_t> key_index_;
  bool ok_ = false;
};

const BuiltinSets& builtin_sets() {
  static const BuiltinSets sets(builtin_matchers());
  return sets;
}

}  // namespace

std::string widen_whitespace_classes(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 64);
  bool in_class = false;
  size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      const char e = p[i + 1];
      if (e == 'Q') {
        // \Q...\E is literal text: copy it untouched.
        const size_t end = p.find("\\E", i + 2);
        const size_t stop = end == std::string_view::npos ? p.size() : end + 2;
        out.append(p.substr(i, stop - i));
        i = stop;
        continue;
      }
      if (e == 's' && in_class) {
        out.append(kWhiteSpaceBody);
        i += 2;
        // A '-' right after a class escape is a literal; keep it one after our last range.
        if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
          out.append("\\-");
          ++i;
        }
        continue;
      }
      if (e == 's' && !in_class) {
        out.push_back('[');
        out.append(kWhiteSpaceBody);
        out.push_back(']');
        i += 2;
        continue;
      }
      if (e == 'S' && !in_class) {
        out.append("[^");
        out.append(kWhiteSpaceBody);
        out.push_back(']');
        i += 2;
        continue;
      }
      // Any other escape (including \S inside a class, which has no positive form here).
      out.append(p.substr(i, 2));
      i += 2;
      continue;
    }
    if (!in_class && c == '[') {
      in_class = true;
      out.push_back(c);
      ++i;
      if (i < p.size() && p[i] == '^') out.push_back(p[i++]);
      if (i < p.size() && p[i] == ']') out.push_back(p[i++]);  // leading ']' is literal
      continue;
    }
    if (in_class && c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
      const size_t end = p.find(":]", i + 2);
      if (end != std::string_view::npos) {
        out.append(p.substr(i, end + 2 - i));
        i = end + 2;
        continue;
      }
    }
    if (in_class && c == ']') in_class = false;
    out.push_back(c);
    ++i;
  }
  return out;
}

std::vector<Matcher> make_builtin_matchers() {
  struct Row {
    const char* label;
    std::string source;
    bool whole;
  };
  const std::vector<Row> rows = {
      {"claude", whole_with_suffix("claude(-code)?"), false},
      {"claude-code", "@anthropic-ai[/\\\\]claude-code", true},
      {"codex", whole_with_suffix("codex"), false},
      {"openai-codex", "@openai[/\\\\]codex", true},
      {"aider", with_prefix("aider(\\s|$|\\.)"), false},
      {"cursor-agent", whole_with_suffix("cursor-agent"), false},
      {"gemini", whole_with_suffix("gemini(-cli)?"), false},
      {"gemini-cli", "@google[/\\\\]gemini-cli", true},
      {"goose", whole_with_suffix("goose"), false},
      {"continue", whole_with_suffix("continue(-cli|-agent)?"), false},
      {"opencode", whole_with_suffix("opencode"), false},
      {"copilot", "gh[\\s-]copilot|github-copilot-cli", false},
      {"cody", whole_with_suffix("cody"), false},
      {"amp", whole_with_suffix("amp"), false},
      {"amp", "@sourcegraph[/\\\\]amp", true},
      {"crush", whole_with_suffix("crush"), false},
      {"mods", whole_with_suffix("mods"), false},
      {"sgpt", whole_with_suffix("sgpt"), false},
      {"llm", whole_with_suffix("llm"), false},
      {"ollama", with_prefix("ollama(\\s+(run|chat|serve)|$)"), false},
      {"fabric", whole_with_suffix("fabric"), false},
      {"block-goose", whole_with_suffix("goose-server"), false},
  };
  re2::RE2::Options opts;
  opts.set_log_errors(false);
  std::vector<Matcher> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    auto re = compile(row.source, opts);
    if (!re) throw std::runtime_error("builtin regex: " + row.source);
    out.push_back(Matcher{row.label, row.source, std::move(re), row.whole});
  }
  return out;
}

const std::vector<Matcher>& builtin_matchers() {
  static const std::vector<Matcher> list = make_builtin_matchers();
  return list;
}

void print_builtins(std::ostream& out) {
  for (const auto& m : builtin_matchers()) {
    out << m.label;
    for (size_t n = m.label.size(); n < 16; ++n) out << ' ';
    out << "  " << m.source << '\n';
  }
}

std::vector<Matcher> parse_user_matchers(const std::vector<std::string>& match_list,
                                         const char* korvo_match_env) {
  std::vector<std::string_view> entries(match_list.begin(), match_list.end());
  const std::string_view env = korvo_match_env ? korvo_match_env : "";
  if (korvo_match_env && valid_utf8(env)) {
    size_t start = 0;
    while (start <= env.size()) {
      size_t semi = env.find(';', start);
      if (semi == std::string_view::npos) semi = env.size();
      const std::string_view piece = trim_white_space(env.substr(start, semi - start));
      if (!piece.empty()) entries.push_back(piece);
      start = semi + 1;
    }
  }

  re2::RE2::Options opts;
  opts.set_log_errors(false);
  // RE2 splits max_mem between the compiled program and the lazy DFA cache, so this one
  // budget caps both.
  opts.set_max_mem(1000000);

  std::vector<Matcher> out;
  for (std::string_view entry : entries) {
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view label = trim_white_space(entry.substr(0, eq));
    const std::string_view pattern = trim_white_space(entry.substr(eq + 1));
    if (label.empty() || pattern.empty()) continue;
    auto re = compile(pattern, opts);
    if (!re) continue;
    out.push_back(Matcher{std::string(label), std::string(pattern), std::move(re), true});
  }
  return out;
}

bool runs_programs_by_argument(std::string_view program) {
  return classify(program) != ProgramKind::Plain;
}

std::string program_key(std::string_view cmdline) {
  std::string buf;
  return std::string(build_key(truncate_cmdline(cmdline), buf));
}

std::optional<std::string> match_label(std::string_view cmdline,
                                       const std::vector<Matcher>& builtins,
                                       const std::vector<Matcher>& user) {
  const std::string_view text = truncate_cmdline(cmdline);
  if (text.empty()) return std::nullopt;
  thread_local std::string key_buf;
  const std::string_view key = build_key(text, key_buf);
  const BuiltinSets& sets = builtin_sets();
  const long first = sets.serves(builtins) ? sets.first_match(key, text) : -2;
  if (first >= 0) return builtins[static_cast<size_t>(first)].label;
  if (first == -2) {
    // Another list, or a set that could not run: test the patterns one by one.
    for (const auto& m : builtins) {
      if (!m.regex) continue;
      const std::string_view subject = m.whole_cmdline ? text : key;
      if (re2::RE2::PartialMatch(re2::StringPiece(subject.data(), subject.size()), *m.regex)) {
        return m.label;
      }
    }
  }
  for (const auto& m : user) {
    if (!m.regex) continue;
    const std::string_view subject = m.whole_cmdline ? text : key;
    if (re2::RE2::PartialMatch(re2::StringPiece(subject.data(), subject.size()), *m.regex)) {
      return m.label;
    }
  }
  return std::nullopt;
}

}  // namespace korvo
