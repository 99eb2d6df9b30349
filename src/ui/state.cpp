// The screen's start state and the hand-back of what a frame learned.
#include "ui/state.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "util/interval.hpp"

namespace korvo::ui {

// Scans the held snapshot's agents in order; the first record with that pid wins, and null means
// none has it.
const AgentRecord* UiState::agent(uint32_t pid) const {
  for (const AgentRecord& a : snapshot.agents)
    if (a.pid == pid) return &a;
  return nullptr;
}

const AgentRecord* UiState::kill_target_agent() const {
  // A target asked about while its pid was not in the snapshot has no start time, so it never
  // resolves to a record.
  if (!kill_confirm || !kill_confirm->start_time_ticks) return nullptr;
  const AgentRecord* a = agent(kill_confirm->pid);
  // Both pid and start time must match. A pid now held by a newer process has another start time
  // and yields null.
  return a && a->start_time_ticks == *kill_confirm->start_time_ticks ? a : nullptr;
}

UiState initial_state(UiOptions o) {
  UiState st;
  st.filter = o.filter.value_or("");
  st.sort_key = o.sort_key;
  st.descending = o.descending;
  st.compact = o.compact;
  st.fresh_tokens = o.metric == TokenMetric::Fresh;
  st.selected_pid = o.pid;
  st.detail_open = o.pid.has_value();
  const double secs = effective_interval(o.interval_secs);
  st.refresh_secs = saturating_u64(secs);
  // The fraction becomes nanoseconds, capped at 999,999,999: 1.5 gives 1 s and 500,000,000 ns. A
  // NaN, infinite or 2^64-or-larger interval gets 0 ns.
  const double frac = secs - std::floor(secs);
  st.refresh_nanos = std::isfinite(secs) && secs < 18446744073709551616.0
                         ? std::min<uint32_t>(static_cast<uint32_t>(frac * 1e9), 999'999'999)
                         : 0;
  st.prices = std::move(o.prices);
  st.notify = o.notify;
  return st;
}

// The optional fields remember_scroll and game_field start empty; a draw sets them only when it
// has something to report.
FrameFeedback FrameFeedback::from(const UiState& st) {
  FrameFeedback fb;
  fb.visible_pids = st.visible_pids;
  fb.row_map = st.row_map;
  fb.title_hits = st.title_hits;
  fb.table = st.table;
  fb.selected_pid = st.selected_pid;
  fb.detail_open = st.detail_open;
  fb.section_starts = st.section_starts;
  fb.popup_line_count = st.popup_line_count;
  fb.popup_scroll = st.popup_scroll;
  fb.sessions_area = st.sessions_area;
  fb.sessions_scroll = st.sessions_scroll;
  return fb;
}

// Vectors are moved in. remember_scroll adds or overwrites only its own pid's entry, so other
// agents' scrolls stay remembered.
void store_feedback(UiState& st, FrameFeedback&& fb) {
  st.visible_pids = std::move(fb.visible_pids);
  st.row_map = std::move(fb.row_map);
  st.title_hits = std::move(fb.title_hits);
  st.table = fb.table;
  st.selected_pid = fb.selected_pid;
  st.detail_open = fb.detail_open;
  // The selection upkeep may close the detail popup under its filter: stop editing it too,
  // or keys would go on into a filter that is not shown.
  if (!st.detail_open && !st.help_open) st.popup_filter_editing = false;
  st.section_starts = std::move(fb.section_starts);
  st.popup_line_count = fb.popup_line_count;
  st.popup_scroll = fb.popup_scroll;
  if (fb.remember_scroll)
    st.remembered_scroll[fb.remember_scroll->first] = fb.remember_scroll->second;
  st.sessions_area = fb.sessions_area;
  st.sessions_scroll = fb.sessions_scroll;
  // The field size is kept only while the state still holds a game; otherwise it is dropped.
  if (fb.game_field && st.game) {
    st.game->width = fb.game_field->width;
    st.game->height = fb.game_field->height;
  }
}

}  // namespace korvo::ui
