// Skills and plugins readers on real directories, links and settings files.
#include "sessions/skills_plugins.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/test_support.hpp"

namespace korvo {
namespace {

using test::TempDir;
using test::write_file;
using Names = std::vector<std::string>;

TEST(Skills, ListsRealSkillDirectoriesFromProjectAndHome) {
  TempDir project, home, elsewhere;
  write_file(project.sub(".claude/skills/review/SKILL.md"), "# review");
  write_file(project.sub(".claude/skills/no-manifest/README.md"), "x");
  write_file(project.sub(".claude/skills/plain-file"), "x");
  write_file(elsewhere.sub("linked-skill/SKILL.md"), "x");
  ASSERT_EQ(symlink(elsewhere.sub("linked-skill").c_str(),
                    project.sub(".claude/skills/linked-skill").c_str()),
            0);
  write_file(elsewhere.sub("shared.md"), "x");
  test::make_dirs(project.sub(".claude/skills/linked-manifest"));
  ASSERT_EQ(symlink(elsewhere.sub("shared.md").c_str(),
                    project.sub(".claude/skills/linked-manifest/SKILL.md").c_str()),
            0);
  test::make_dirs(project.sub(".claude/skills/dangling/SKILL.md"));  // a directory, not a file
  write_file(project.sub(".claude/skills/bad\xff/SKILL.md"), "x");
  write_file(project.sub(".claude/skills/\x1b[2J/SKILL.md"), "x");
  write_file(home.sub(".claude/skills/review/SKILL.md"), "x");
  write_file(home.sub(".claude/skills/deploy/SKILL.md"), "x");

  EXPECT_EQ(read_skills(project.path(), home.path()), (Names{"deploy", "linked-manifest", "review"}));
  EXPECT_EQ(read_skills("?", home.path()), (Names{"deploy", "review"}));
  EXPECT_EQ(read_skills("", std::nullopt), Names{});
  EXPECT_EQ(read_skills(project.sub("missing"), std::nullopt), Names{});
}

TEST(Plugins, ListsPluginsEnabledWithTrueAndInstalled) {
  TempDir home;
  write_file(home.sub(".claude/settings.json"),
             R"({"enabledPlugins":{"fmt@market":true,"lint@market":true,"off@market":false,
                 "text@market":"true","one@market":1,"\u001b[31m@market":true}})");
  write_file(home.sub(".claude/plugins/installed_plugins.json"),
             R"({"version":2,"plugins":{"fmt@market":[],"off@market":{},"text@market":{},
                 "one@market":{},"\u001b[31m@market":{}}})");
  EXPECT_EQ(read_plugins(home.path()), (Names{"@market", "fmt@market"}));
  EXPECT_EQ(read_plugins(std::nullopt), Names{});
}

TEST(Plugins, MalformedOrMissingDocumentsGiveNothing) {
  const std::string good_installed = R"({"plugins":{"a":{}}})";
  struct Case {
    std::string settings;
    std::string installed;
  };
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
    if (!c.settings.empty()) write_file(home.sub(".claude/settings.json"), c.settings);
    write_file(home.sub(".claude/plugins/installed_plugins.json"), c.installed);
    EXPECT_EQ(read_plugins(home.path()), Names{}) << c.settings << " / " << c.installed.substr(0, 60);
  }
}

}  // namespace
}  // namespace korvo
