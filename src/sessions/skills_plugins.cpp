// Skills and plugins readers. Both keep what they last found, per skills directory and per
// home, and look again only when a directory's or a settings file's stamp changed.
#include "sessions/skills_plugins.hpp"

#include <sys/stat.h>

#include <mutex>
#include <set>
#include <unordered_map>

#include "sessions/reader_util.hpp"
#include "util/format.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace korvo {

namespace {

using namespace reader;

constexpr size_t kSettingsBytes = 1'048'576;

std::optional<FileStamp> stamp_at(const std::string& path, bool follow) {
  struct stat st {};
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return std::nullopt;
  return stamp_of(st);
}

// One skills directory as last listed. Its own stamp changes when entries come or go;
// each subdirectory's when its SKILL.md comes or goes; a SKILL.md that is a link is
// looked at itself, since what it points to can change without either. A listing taken
// within a second of a change is not trusted (see stamp_settled).
struct SkillDir {
  struct Watched {
    std::string path;
    std::optional<FileStamp> stamp;
    bool follow = false;
  };
  bool scanned = false;
  uint64_t scanned_at_ns = 0;
  std::optional<FileStamp> dir;  // none: there was no directory
  std::vector<Watched> watched;
  std::vector<std::string> names;  // cleaned
  uint64_t pass = 0;

  bool settled(const std::optional<FileStamp>& s) const { return !s || stamp_settled(*s, scanned_at_ns); }
  bool unchanged(const std::string& path) const {
    if (!scanned || stamp_at(path, true) != dir || !settled(dir)) return false;
    for (const Watched& w : watched)
      if (stamp_at(w.path, w.follow) != w.stamp || !settled(w.stamp)) return false;
    return true;
  }
};

void scan_skills(const std::string& dir, SkillDir& out) {
  out.scanned = true;
  out.scanned_at_ns = wall_clock_ns();
  out.dir = stamp_at(dir, true);
  out.watched.clear();
  out.names.clear();
  std::set<std::string> names;
  if (!out.dir) return;
  for (const std::string& name : list_dir(dir)) {
    std::string path = join_path(dir, name);
    // A linked skill directory is not the user's own; a linked SKILL.md inside one is fine.
    auto self = link_facts(path);
    if (!self || !self->is_dir) continue;
    out.watched.push_back({path, self->stamp, false});
    const std::string manifest = join_path(path, "SKILL.md");
    if (auto link = link_facts(manifest); link && !link->is_dir && !link->is_regular)
      out.watched.push_back({manifest, stamp_at(manifest, true), true});
    auto skill = file_facts(manifest);
    if (!skill || !skill->is_regular) continue;
    if (!is_valid_utf8(name)) continue;
    std::string cleaned = clean_for_display(name);
    if (!cleaned.empty()) names.insert(std::move(cleaned));
  }
  out.names.assign(names.begin(), names.end());
}

// Plugins of one home as last read, with the stamps of the two documents they came from.
struct HomePlugins {
  std::optional<FileStamp> settings, installed;
  std::vector<std::string> names;
  uint64_t pass = 0;
};

std::mutex g_mutex;
std::unordered_map<std::string, SkillDir> g_skill_dirs;
std::unordered_map<std::string, HomePlugins> g_plugins;
uint64_t g_pass = 0;

void add_skills(const std::string& dir, std::set<std::string>& out) {
  std::lock_guard lock(g_mutex);
  SkillDir& d = g_skill_dirs[dir];
  d.pass = g_pass;
  if (!d.unchanged(dir)) scan_skills(dir, d);
  out.insert(d.names.begin(), d.names.end());
}

// Member names of `object_key` in the JSON document at `path`, keeping those whose value
// passes `keep`. Any failure gives an empty set.
template <typename Keep>
std::set<std::string> member_names(const std::string& path, std::string_view object_key, Keep keep) {
  std::set<std::string> names;
  simdjson::dom::parser parser;
  auto root = json::object_document(path, kSettingsBytes, parser);
  if (!root) return names;
  auto obj = json::object_member(*root, object_key);
  if (!obj) return names;
  simdjson::dom::object members;
  if (obj->get(members) != simdjson::SUCCESS) return names;
  for (auto [key, value] : members)
    if (keep(value)) names.emplace(key);
  return names;
}

}  // namespace

std::vector<std::string> read_skills(const std::string& cwd, const std::optional<std::string>& home) {
  std::set<std::string> found;
  try {
    if (!cwd.empty() && cwd != "?") add_skills(join_path(cwd, ".claude/skills"), found);
    if (home && !home->empty()) add_skills(join_path(*home, ".claude/skills"), found);
  } catch (...) {
  }
  return {found.begin(), found.end()};
}

namespace {

std::vector<std::string> plugins_of(const std::string& settings, const std::string& installed_path) {
  std::set<std::string> result;
  auto enabled = member_names(settings, "enabledPlugins", [](simdjson::dom::element v) {
    bool b = false;
    return v.get(b) == simdjson::SUCCESS && b;
  });
  auto installed = member_names(installed_path, "plugins", [](simdjson::dom::element) { return true; });
  for (const std::string& name : enabled) {
    if (!installed.count(name)) continue;
    std::string cleaned = clean_for_display(name);
    if (!cleaned.empty()) result.insert(std::move(cleaned));
  }
  return {result.begin(), result.end()};
}

}  // namespace

std::vector<std::string> read_plugins(const std::optional<std::string>& home) {
  if (!home || home->empty()) return {};
  try {
    const std::string settings = join_path(*home, ".claude/settings.json");
    const std::string installed = join_path(*home, ".claude/plugins/installed_plugins.json");
    auto settings_stamp = stamp_at(settings, true), installed_stamp = stamp_at(installed, true);
    std::lock_guard lock(g_mutex);
    auto [it, added] = g_plugins.try_emplace(*home);
    HomePlugins& p = it->second;
    p.pass = g_pass;
    if (added || p.settings != settings_stamp || p.installed != installed_stamp) {
      p.names = plugins_of(settings, installed);
      p.settings = settings_stamp;
      p.installed = installed_stamp;
    }
    return p.names;
  } catch (...) {
  }
  return {};
}

void forget_unasked_skills_and_plugins() {
  std::lock_guard lock(g_mutex);
  std::erase_if(g_skill_dirs, [](const auto& kv) { return kv.second.pass != g_pass; });
  std::erase_if(g_plugins, [](const auto& kv) { return kv.second.pass != g_pass; });
  ++g_pass;
}

}  // namespace korvo
