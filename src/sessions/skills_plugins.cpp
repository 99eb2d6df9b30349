// Skills and plugins readers. Both keep nothing between calls; the collector decides how
// often they run.
#include "sessions/skills_plugins.hpp"

#include <set>

#include "sessions/reader_util.hpp"
#include "util/format.hpp"
#include "util/utf8.hpp"

namespace korvo {

namespace {

using namespace reader;

constexpr size_t kSettingsBytes = 1'048'576;

void scan_skills(const std::string& dir, std::set<std::string>& out) {
  for (const std::string& name : list_dir(dir)) {
    std::string path = join_path(dir, name);
    // A linked skill directory is not the user's own; a linked SKILL.md inside one is fine.
    auto self = link_facts(path);
    if (!self || !self->is_dir) continue;
    auto skill = file_facts(join_path(path, "SKILL.md"));
    if (!skill || !skill->is_regular) continue;
    if (!is_valid_utf8(name)) continue;
    std::string cleaned = clean_for_display(name);
    if (!cleaned.empty()) out.insert(std::move(cleaned));
  }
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
    if (!cwd.empty() && cwd != "?") scan_skills(join_path(cwd, ".claude/skills"), found);
    if (home && !home->empty()) scan_skills(join_path(*home, ".claude/skills"), found);
  } catch (...) {
  }
  return {found.begin(), found.end()};
}

std::vector<std::string> read_plugins(const std::optional<std::string>& home) {
  std::set<std::string> result;
  if (!home || home->empty()) return {};
  try {
    auto enabled = member_names(join_path(*home, ".claude/settings.json"), "enabledPlugins",
                                [](simdjson::dom::element v) {
                                  bool b = false;
                                  return v.get(b) == simdjson::SUCCESS && b;
                                });
    auto installed = member_names(join_path(*home, ".claude/plugins/installed_plugins.json"),
                                  "plugins", [](simdjson::dom::element) { return true; });
    for (const std::string& name : enabled) {
      if (!installed.count(name)) continue;
      std::string cleaned = clean_for_display(name);
      if (!cleaned.empty()) result.insert(std::move(cleaned));
    }
  } catch (...) {
  }
  return {result.begin(), result.end()};
}

}  // namespace korvo
