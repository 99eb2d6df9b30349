// Configuration file: a flat TOML file of defaults for some options plus the file-only
// settings sort_desc and compact. Nothing in it can stop korvo; problems become warnings.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/cli.hpp"

namespace korvo {

struct FileConfig {
  std::optional<double> interval;
  std::optional<std::string> sort;
  std::optional<std::string> tokens;
  std::optional<std::string> theme;
  std::optional<std::vector<std::string>> match;
  std::optional<bool> no_color;
  std::optional<bool> sort_desc;
  std::optional<bool> compact;
  std::optional<bool> notify;
  // In the order they arose; printed as "korvo: config: <warning>".
  std::vector<std::string> warnings;
};

// The file to read, or nothing: --no-config wins; --config is used whether or not it exists;
// else $XDG_CONFIG_HOME (or $HOME/.config, or the account's home) + "/korvo/config.toml",
// only if that is an existing regular file.
std::optional<std::string> locate_config(const Args& args);

// Reads and validates one file. Never fails.
FileConfig load_config(const std::string& path);

// Applies the file under the command line: a setting given on the command line always wins.
void merge_config(const FileConfig& file, Args& args);

}  // namespace korvo
