// Prometheus export: the figures of each pass as a text-format (0.0.4) file for
// node_exporter's textfile collector, so a fleet of machines can be watched from one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "model/agent.hpp"

namespace korvo {

// Projects exported one by one; the rest are summed under project="other".
inline constexpr size_t kPromProjectCap = 50;

// A label value escaped for the text format (backslash, double quote, line feed), without the
// surrounding quotes. Invalid UTF-8 is replaced, since the format requires UTF-8.
std::string prom_label_value(std::string_view v);

// Token and cost counters per transcript session, kept for the whole run.
//
// The snapshot lists only the sessions of the last day, so a plain sum over it would drop
// whenever an old session leaves the list, and Prometheus reads any drop of a counter as a
// restart: rate() and increase() would report the whole remaining sum as new spending. The
// ledger keeps every session seen during the run at its largest figures, so the exported
// counters only ever grow while korvo runs.
class PromLedger {
 public:
  struct Figures {
    uint64_t input = 0, output = 0, cache_read = 0, cache_write = 0;
    double cost = 0.0;
  };

  // Folds in the sessions of one pass.
  void update(const Snapshot& s);

  Figures total() const;
  // Cost per project (the session's short project name), sessions seen during the run.
  std::map<std::string, double> cost_by_project() const;

  // Sessions remembered one by one; beyond this the least recently listed are folded into
  // per-project sums (a folded session that is listed again would count twice, so the cap is
  // far above the number of sessions a day brings).
  static constexpr size_t kCap = 4096;
  size_t size() const { return sessions_.size(); }

 private:
  struct Entry {
    std::string project;
    Figures figures;
    uint64_t last_seen = 0;
  };
  std::map<std::string, Entry> sessions_;  // by transcript file, else session id
  std::map<std::string, Figures> retired_;  // folded sessions by project
  uint64_t pass_ = 0;
};

// The whole file for one pass: every metric with HELP and TYPE lines.
std::string prometheus_text(const Snapshot& s, const PromLedger& ledger);

// --prom-file: after each pass, writes the text to a new temporary file of an unguessable
// name in the same directory and renames it over PATH, so a scraper never reads half a file
// and no other user of the directory can plant anything under the temporary name.
class PromFile {
 public:
  explicit PromFile(std::string path);

  // Updates the ledger and writes the file; on failure returns "korvo: --prom-file PATH:
  // reason", the path cleaned for display. Every pass tries again; how often to tell the user is the caller's choice.
  std::optional<std::string> write(const Snapshot& s);

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  PromLedger ledger_;
};

// Replaces `path` with `text` through a temporary file beside it, created afresh (never an
// existing file, FIFO or link), mode 0644, synced before the rename. Returns the reason on
// failure (the temporary file is then removed).
std::optional<std::string> replace_file_atomically(const std::string& path, std::string_view text);

}  // namespace korvo
