// What a Claude agent has loaded: skill directories (each holding a SKILL.md) under its
// project and the user's home, and the plugins both enabled in the user's settings and
// installed.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korvo {

// Skill names from cwd/.claude/skills (unless cwd is "" or "?") and home/.claude/skills,
// sorted and without duplicates. Never fails.
std::vector<std::string> read_skills(const std::string& cwd, const std::optional<std::string>& home);

// Plugins enabled with exactly `true` in home/.claude/settings.json and present in
// home/.claude/plugins/installed_plugins.json, sorted and without duplicates. Never fails.
std::vector<std::string> read_plugins(const std::optional<std::string>& home);

// Both readers keep what they found per skills directory and per home, and list or read
// again only what changed. Called once per collection pass: forgets what no call asked
// for since the previous call, so the memory follows what the passes still look at.
void forget_unasked_skills_and_plugins();

}  // namespace korvo
