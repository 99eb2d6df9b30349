// Configuration file: locating, reading, validating key by key, and merging under the
// command line.
#include "app/config.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string_view>

#include <toml++/toml.h>

#include "sessions/homes.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace korvo {

namespace {

// A configuration file is a handful of lines; the cap keeps a huge file from eating memory.
constexpr size_t kMaxConfigBytes = 16u << 20;

// Unset and empty variables both give an empty string, so XDG_CONFIG_HOME="" falls back to the
// home directory.
std::string env_nonempty(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : std::string();
}

// Turns every run of white space into one space and drops it at both ends, so a multi-line parse
// error becomes one warning line. For example, "  a\n\n b " gives "a b".
std::string collapse_white_space(std::string_view s) {
  std::string out;
  bool in_space = false;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      in_space = true;
      continue;
    }
    if (in_space && !out.empty()) out.push_back(' ');
    in_space = false;
    out.push_back(c);
  }
  return out;
}

// Names a node's TOML type for warnings. A string also shows its text, so a string given where
// another type belongs is quoted back.
std::string type_name(const toml::node& v) {
  switch (v.type()) {
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "boolean";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time: return "datetime";
    case toml::node_type::array: return "array";
    case toml::node_type::table: return "table";
    case toml::node_type::string: return "string `" + std::string(*v.as_string()) + "`";
    default: return "unknown";
  }
}

std::string join(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

// Sets `field` only for a string found exactly, case-sensitively, in `allowed`. A wrong type or
// unknown name adds a warning and leaves `field` empty, so merge_config keeps the command-line or
// built-in value.
void take_name(const std::string& key, const toml::node& v,
               const std::vector<std::string>& allowed, std::optional<std::string>& field,
               std::vector<std::string>& warnings) {
  const auto* s = v.as_string();
  if (!s) {
    warnings.push_back(key + ": expected a string, got " + type_name(v));
    return;
  }
  const std::string& text = s->get();
  if (std::find(allowed.begin(), allowed.end(), text) == allowed.end()) {
    warnings.push_back(key + ": unknown value `" + text + "` (expected one of: " + join(allowed) +
                       ")");
    return;
  }
  field = text;
}

// Only a TOML boolean is taken; "true" as a string, or 1, adds a warning and leaves `field` empty.
void take_bool(const std::string& key, const toml::node& v, std::optional<bool>& field,
               std::vector<std::string>& warnings) {
  if (const auto* b = v.as_boolean()) {
    field = b->get();
  } else {
    warnings.push_back(key + ": expected true/false, got " + type_name(v));
  }
}

// Integers must be at least 1, while floats may be any finite positive value. interval = 0 and
// interval = -2 warn, but interval = 0.25 is taken.
void take_interval(const toml::node& v, FileConfig& cfg) {
  if (const auto* i = v.as_integer(); i && i->get() >= 1) {
    cfg.interval = static_cast<double>(i->get());
  } else if (const auto* f = v.as_floating_point(); f && f->get() > 0 && std::isfinite(f->get())) {
    // inf passes "> 0" but would make the next snapshot never come.
    cfg.interval = f->get();
  } else {
    cfg.warnings.push_back("interval: expected a positive number, got " + type_name(v));
  }
}

// A single string counts as a one-entry list. In an array, each non-string entry adds a warning
// and is dropped while the strings are kept, so ["a=x", 3] yields ["a=x"] and an empty array
// yields an empty list.
void take_match(const toml::node& v, FileConfig& cfg) {
  if (const auto* s = v.as_string()) {
    cfg.match = std::vector<std::string>{s->get()};
    return;
  }
  const auto* arr = v.as_array();
  if (!arr) {
    cfg.warnings.push_back("match: expected an array of \"label=regex\" strings, got " +
                           type_name(v));
    return;
  }
  std::vector<std::string> entries;
  for (const auto& el : *arr) {
    if (const auto* s = el.as_string()) {
      entries.push_back(s->get());
    } else {
      cfg.warnings.push_back("match: expected string entries, got " + type_name(el));
    }
  }
  cfg.match = std::move(entries);
}

}  // namespace

// --no-config is checked first and wins over --config. An explicit path is returned unchecked, so
// load_config reports if it cannot be read. The default path is returned only if it names a
// regular file, so without one there is silently no configuration.
std::optional<std::string> locate_config(const Args& args) {
  if (args.no_config) return std::nullopt;
  if (args.config) return args.config;
  std::string dir = env_nonempty("XDG_CONFIG_HOME");
  if (dir.empty()) {
    const std::string home = user_home();
    if (home.empty()) return std::nullopt;
    dir = home + "/.config";
  }
  std::string path = dir + "/korvo/config.toml";
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return path;
}

// Any failure before the keys are read returns a config holding just one warning, so nothing from
// an unreadable or unparsable file applies. Past that point each key is judged on its own, and bad
// ones only add warnings.
FileConfig load_config(const std::string& path) {
  FileConfig cfg;
  std::string text;
  int err = 0;
  switch (read_whole_capped(path, kMaxConfigBytes, text, err)) {
    case ReadStatus::ok: break;
    case ReadStatus::failed:
      cfg.warnings.push_back(path + ": " + std::strerror(err) + "; using built-in defaults");
      return cfg;
    case ReadStatus::not_regular:
      cfg.warnings.push_back(path + ": not a regular file; using built-in defaults");
      return cfg;
    case ReadStatus::too_large:
      cfg.warnings.push_back(path + ": file too large; using built-in defaults");
      return cfg;
  }
  if (!is_valid_utf8(text)) {
    cfg.warnings.push_back(path + ": file is not valid UTF-8; using built-in defaults");
    return cfg;
  }

  toml::table doc;
  try {
    // The path is given as the source name, so parse errors name the file.
    doc = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    std::ostringstream msg;
    msg << e;
    cfg.warnings.push_back(collapse_white_space(msg.str()) + "; using built-in defaults");
    return cfg;
  }

  std::vector<std::pair<std::string, const toml::node*>> entries;
  // The node pointers point into `doc`, which stays alive until the loop below ends.
  for (auto&& [key, value] : doc) entries.emplace_back(std::string(key.str()), &value);
  // std::string compares like memcmp, i.e. in byte order.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });

  // Keys are matched exactly, and a nested table or any other name gets the unknown-key warning.
  // Warnings come out in byte order of the key names.
  for (const auto& [key, node] : entries) {
    const toml::node& v = *node;
    if (key == "interval") {
      take_interval(v, cfg);
    } else if (key == "sort") {
      take_name(key, v, sort_key_names(), cfg.sort, cfg.warnings);
    } else if (key == "tokens") {
      take_name(key, v, token_metric_names(), cfg.tokens, cfg.warnings);
    } else if (key == "theme") {
      take_name(key, v, theme_names(), cfg.theme, cfg.warnings);
    } else if (key == "no_color") {
      take_bool(key, v, cfg.no_color, cfg.warnings);
    } else if (key == "sort_desc") {
      take_bool(key, v, cfg.sort_desc, cfg.warnings);
    } else if (key == "compact") {
      take_bool(key, v, cfg.compact, cfg.warnings);
    } else if (key == "notify") {
      take_bool(key, v, cfg.notify, cfg.warnings);
    } else if (key == "match") {
      take_match(v, cfg);
    } else {
      cfg.warnings.push_back("unknown key `" + key + "` (ignored)");
    }
  }
  return cfg;
}

// The file fills in only what the command line did not. The four settings in Args::Given are
// checked by their flags and theme by its empty optional; sort_desc and compact come only from the
// file.
void merge_config(const FileConfig& file, Args& args) {
  if (file.interval && !args.given.interval) args.interval = *file.interval;
  if (file.sort && !args.given.sort) args.sort = *file.sort;
  if (file.tokens && !args.given.tokens) args.tokens = *file.tokens;
  if (file.no_color && !args.given.no_color) args.no_color = *file.no_color;
  if (file.theme && !args.theme) args.theme = file.theme;
  if (file.sort_desc) args.sort_desc = *file.sort_desc;
  if (file.compact) args.compact = *file.compact;
  // --no-notify has no opposite on the command line, so the file can only switch it off.
  if (file.notify && !*file.notify) args.no_notify = true;
  // File matchers are appended after the command-line ones, so `-m a=x` with match = ["b=y"] gives
  // [a=x, b=y].
  if (file.match) args.match.insert(args.match.end(), file.match->begin(), file.match->end());
}

}  // namespace korvo
