// Skills and plugins readers on real directories, links and settings files.
#include "sessions/skills_plugins.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "util/fs.hpp"
#include "support/test_support.hpp"

namespace korvo {
namespace {

using test::TempDir;
using test::write_file;
using Names = std::vector<std::string>;

// Tests read_skills and read_plugins on real temporary directories. Skills are subdirectories of
// .claude/skills in the project and the home that hold a regular SKILL.md. They are merged, sorted
// and listed once each. Plugins are the enabledPlugins entries set to literal true in
// settings.json that also appear in installed_plugins.json. The tests also check that unchanged
// directories and files are not read again, and that malformed documents give nothing.
TEST(Skills, ListsRealSkillDirectoriesFromProjectAndHome) {
  TempDir project, home, elsewhere;
  write_file(project.sub(".claude/skills/review/SKILL.md"), "# review");
  write_file(project.sub(".claude/skills/no-manifest/README.md"), "x");
  write_file(project.sub(".claude/skills/plain-file"), "x");
  write_file(elsewhere.sub("linked-skill/SKILL.md"), "x");
  // A skill directory reached through a symlink is not listed: linked-skill is absent from the
  // result.
  ASSERT_EQ(symlink(elsewhere.sub("linked-skill").c_str(),
                    project.sub(".claude/skills/linked-skill").c_str()),
            0);
  write_file(elsewhere.sub("shared.md"), "x");
  test::make_dirs(project.sub(".claude/skills/linked-manifest"));
  // A SKILL.md that links to a regular file elsewhere does count, so linked-manifest is listed.
  ASSERT_EQ(symlink(elsewhere.sub("shared.md").c_str(),
                    project.sub(".claude/skills/linked-manifest/SKILL.md").c_str()),
            0);
  test::make_dirs(project.sub(".claude/skills/dangling/SKILL.md"));  // a directory, not a file
  // A name with an invalid UTF-8 byte and one holding a terminal escape are both left out.
  write_file(project.sub(".claude/skills/bad\xff/SKILL.md"), "x");
  write_file(project.sub(".claude/skills/\x1b[2J/SKILL.md"), "x");
  // review exists in both the project and the home but appears once.
  write_file(home.sub(".claude/skills/review/SKILL.md"), "x");
  write_file(home.sub(".claude/skills/deploy/SKILL.md"), "x");

  EXPECT_EQ(read_skills(project.path(), home.path()), (Names{"deploy", "linked-manifest", "review"}));
  // A project path with no skills directory adds nothing, and the home's skills still come
  // through.
  EXPECT_EQ(read_skills("?", home.path()), (Names{"deploy", "review"}));
  // An empty project path and no home give an empty list.
  EXPECT_EQ(read_skills("", std::nullopt), Names{});
  EXPECT_EQ(read_skills(project.sub("missing"), std::nullopt), Names{});
}

// What a pass finds unchanged is not listed or read again; a skill or setting that comes or
// goes shows on the next pass; a directory no pass asks for is forgotten.
TEST(SkillsAndPlugins, UnchangedDirectoriesAndSettingsAreNotLookedAtAgain) {
  TempDir project, home;
  write_file(project.sub(".claude/skills/review/SKILL.md"), "x");
  write_file(home.sub(".claude/skills/deploy/SKILL.md"), "x");
  write_file(home.sub(".claude/settings.json"), R"({"enabledPlugins":{"fmt@m":true,"lint@m":true}})");
  write_file(home.sub(".claude/plugins/installed_plugins.json"), R"({"plugins":{"fmt@m":{},"lint@m":{}}})");
  // Changed a minute ago: what a scan finds in them is settled.
  const uint64_t then = test::now_ms() - 60'000;
  for (const char* d : {".claude/skills", ".claude/skills/review"}) test::set_mtime_ms(project.sub(d), then);
  for (const char* d : {".claude/skills", ".claude/skills/deploy"}) test::set_mtime_ms(home.sub(d), then);
  auto skills = [&] { return read_skills(project.path(), home.path()); };
  auto plugins = [&] { return read_plugins(home.path()); };

  EXPECT_EQ(skills(), (Names{"deploy", "review"}));
  EXPECT_EQ(plugins(), (Names{"fmt@m", "lint@m"}));
  // Counters for directory listings and file opens, which the next two passes must not raise.
  const uint64_t listed = directories_listed(), opened = files_opened_for_reading();
  EXPECT_EQ(skills(), (Names{"deploy", "review"}));
  EXPECT_EQ(plugins(), (Names{"fmt@m", "lint@m"}));
  EXPECT_EQ(directories_listed(), listed);
  EXPECT_EQ(files_opened_for_reading(), opened);

  // Adding a skill directory changes the home skills directory, so the next pass lists it and
  // finds ship.
  write_file(home.sub(".claude/skills/ship/SKILL.md"), "x");
  EXPECT_EQ(skills(), (Names{"deploy", "review", "ship"}));
  // Removing SKILL.md changes review's own directory, and review drops out on the next pass.
  ASSERT_EQ(unlink(project.sub(".claude/skills/review/SKILL.md").c_str()), 0);
  EXPECT_EQ(skills(), (Names{"deploy", "ship"}));
  write_file(home.sub(".claude/settings.json"), R"({"enabledPlugins":{"fmt@m":true,"lint@m":false}})");
  // A time after the cached one marks settings.json as changed, and lint@m, now false, drops out.
  test::set_mtime_ms(home.sub(".claude/settings.json"), then + 1000);
  EXPECT_EQ(plugins(), Names{"fmt@m"});

  // Two passes that ask for neither: both are looked at afresh.
  forget_unasked_skills_and_plugins();
  forget_unasked_skills_and_plugins();
  const uint64_t listed_before = directories_listed(), opened_before = files_opened_for_reading();
  EXPECT_EQ(skills(), (Names{"deploy", "ship"}));
  EXPECT_EQ(plugins(), Names{"fmt@m"});
  // Both counts rose: the forgotten directories and files were listed and read again.
  EXPECT_GT(directories_listed(), listed_before);
  EXPECT_GT(files_opened_for_reading(), opened_before);
}

TEST(Plugins, ListsPluginsEnabledWithTrueAndInstalled) {
  TempDir home;
  // Only literal true enables a plugin; false, the string "true" and 1 do not. off@market is
  // installed but disabled, and lint@market is enabled but not installed. The escape in the last
  // key is removed, leaving @market.
  write_file(home.sub(".claude/settings.json"),
             R"({"enabledPlugins":{"fmt@market":true,"lint@market":true,"off@market":false,
                 "text@market":"true","one@market":1,"\u001b[31m@market":true}})");
  write_file(home.sub(".claude/plugins/installed_plugins.json"),
             R"({"version":2,"plugins":{"fmt@market":[],"off@market":{},"text@market":{},
                 "one@market":{},"\u001b[31m@market":{}}})");
  EXPECT_EQ(read_plugins(home.path()), (Names{"@market", "fmt@market"}));
  // No home gives no plugins.
  EXPECT_EQ(read_plugins(std::nullopt), Names{});
}

TEST(Plugins, MalformedOrMissingDocumentsGiveNothing) {
  const std::string good_installed = R"({"plugins":{"a":{}}})";
  struct Case {
    std::string settings;
    std::string installed;
  };
  // In order: no settings file, cut-off settings, a top-level array, an array of names, plugins as
  // a string, and an installed file padded past 1 MiB. Each gives an empty list.
  const Case cases[] = {
      {"", good_installed},
      {R"({"enabledPlugins":{"a":true)", good_installed},
      {R"(["enabledPlugins"])", good_installed},
      {R"({"enabledPlugins":["a"]})", good_installed},
      {R"({"enabledPlugins":{"a":true}})", R"({"plugins":"a"})"},
      {R"({"enabledPlugins":{"a":true}})", R"({"plugins":{"a":{}},"pad":")" + std::string(1 << 20, 'x') + "\"}"},
  };
  for (const Case& c : cases) {
    TempDir home;
    // An empty settings string means no settings.json is written at all.
    if (!c.settings.empty()) write_file(home.sub(".claude/settings.json"), c.settings);
    write_file(home.sub(".claude/plugins/installed_plugins.json"), c.installed);
    EXPECT_EQ(read_plugins(home.path()), Names{}) << c.settings << " / " << c.installed.substr(0, 60);
  }
}

}  // namespace
}  // namespace korvo
