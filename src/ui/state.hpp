// Everything the screen keeps between frames. One instance, owned by the UI thread for the
// whole interactive run. Keys change it through actions; draws report what they learned
// (FrameFeedback) and the loop stores that back here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "game/game.hpp"
#include "model/agent.hpp"
#include "model/agent_list.hpp"
#include "pricing/price_table.hpp"
#include "tk/buffer.hpp"
#include "tk/widgets.hpp"

namespace korvo::ui {

// Which screen row shows which agent.
struct RowMapEntry {
  uint16_t row = 0;
  uint32_t pid = 0;
  friend bool operator==(const RowMapEntry&, const RowMapEntry&) = default;
};

// A column title of the agents table on screen, and the sort a click on it picks.
struct TitleHit {
  uint16_t row = 0;
  uint16_t x = 0;
  uint16_t width = 0;
  SortKey sort = SortKey::Smart;
  friend bool operator==(const TitleHit&, const TitleHit&) = default;
};

// The agent the kill question asks about, as it was when the question was asked: the pid
// and the start time name the process (a pid reused by another process never matches), the
// rest lets the dialog keep saying whom it asked about after that process has gone.
struct KillTarget {
  uint32_t pid = 0;
  std::optional<uint64_t> start_time_ticks;  // none when the pid was not in the snapshot
  std::string label;
  std::string project;
  std::string host;
  friend bool operator==(const KillTarget&, const KillTarget&) = default;
};

// An append to the filter or the popup filter is refused once the text is longer than this.
inline constexpr size_t kFilterMaxBytes = 255;

// Bit n set = column group n + 1 shown.
inline constexpr uint8_t kAllColumns = 0xFF;

struct UiState {
  // The agents table's highlighted line and first shown line (written by the table draw).
  tk::TableState table;
  // The newest snapshot received.
  Snapshot snapshot;
  std::string filter;
  std::string popup_filter;
  // First line of each section of the detail popup, at its last draw.
  std::vector<uint16_t> section_starts;
  // Pids in on-screen order of the agents table, at its last draw.
  std::vector<uint32_t> visible_pids;
  std::vector<RowMapEntry> row_map;
  std::vector<TitleHit> title_hits;
  std::optional<GameState> game;
  // The agent the kill confirmation asks about, while it is shown.
  std::optional<KillTarget> kill_confirm;
  std::optional<uint32_t> selected_pid;
  // Refresh interval, kept for display and rates.
  uint64_t refresh_secs = 1;
  uint32_t refresh_nanos = 500'000'000;
  PriceTable prices;
  // Detail popup scroll offset per agent, stored on every detail draw and on close.
  std::unordered_map<uint32_t, uint16_t> remembered_scroll;
  // Where the sessions panel was last drawn; all zero when it is not shown.
  tk::Rect sessions_area;
  uint8_t column_mask = kAllColumns;
  uint16_t popup_scroll = 0;
  // Wrapped lines of the detail popup at its last draw.
  uint16_t popup_line_count = 0;
  uint16_t sessions_scroll = 0;
  bool paused = false;
  bool grouped = true;
  // When false the sorted agents table is turned around.
  bool descending = true;
  bool filter_editing = false;
  bool help_open = false;
  bool detail_open = false;
  // The detail popup follows its end.
  bool live_tail = true;
  bool popup_filter_editing = false;
  bool tree = false;
  bool compact = false;
  bool fresh_tokens = false;
  bool notify = true;
  bool quit = false;
  SortKey sort_key = SortKey::Smart;

  TokenMetric token_metric() const {
    return fresh_tokens ? TokenMetric::Fresh : TokenMetric::Cumulative;
  }
  // The refresh interval in seconds.
  double refresh_interval() const {
    return static_cast<double>(refresh_secs) + static_cast<double>(refresh_nanos) / 1e9;
  }
  bool popup_open() const { return help_open || detail_open; }
  // The held snapshot's record of `pid`, if it is there.
  const AgentRecord* agent(uint32_t pid) const;
  const AgentRecord* selected_agent() const {
    return selected_pid ? agent(*selected_pid) : nullptr;
  }
  // The held snapshot's record of the kill target while its pid still names that very
  // process; nothing once it has exited or its pid belongs to another process.
  const AgentRecord* kill_target_agent() const;
};

// What the options ask of the screen at start.
struct UiOptions {
  std::optional<std::string> filter;
  SortKey sort_key = SortKey::Smart;
  bool descending = true;
  bool compact = false;
  TokenMetric metric = TokenMetric::Cumulative;
  std::optional<uint32_t> pid;
  double interval_secs = 1.5;  // effective interval
  PriceTable prices;
  bool notify = true;  // bell and desktop notification when an agent starts waiting
};

// The start state: the options above, every other field at its initial value. A pid opens
// its detail popup at once (live tail on); the first draw falls back to the list when the
// pid is not an agent.
UiState initial_state(UiOptions options);

// What a frame learned that later keys and frames need. Starts as a copy of those fields of
// the state; every draw updates what it owns; the loop stores it back with store_feedback.
struct FrameFeedback {
  // The agents table: rows shown, their screen rows, its selection and the selection
  // upkeep (which may pick another pid and close the detail popup).
  std::vector<uint32_t> visible_pids;
  std::vector<RowMapEntry> row_map;
  std::vector<TitleHit> title_hits;
  tk::TableState table;
  std::optional<uint32_t> selected_pid;
  bool detail_open = false;
  // The detail and help popups: sections, line count, the scroll brought into range, and
  // the scroll to remember for the shown agent.
  std::vector<uint16_t> section_starts;
  uint16_t popup_line_count = 0;
  uint16_t popup_scroll = 0;
  std::optional<std::pair<uint32_t, uint16_t>> remember_scroll;
  // The sessions panel: where it was drawn and its scroll brought into range.
  tk::Rect sessions_area;
  uint16_t sessions_scroll = 0;
  // The game's field size at this draw, when the game was drawn.
  std::optional<tk::Size> game_field;

  static FrameFeedback from(const UiState& st);
};

void store_feedback(UiState& st, FrameFeedback&& fb);

}  // namespace korvo::ui
