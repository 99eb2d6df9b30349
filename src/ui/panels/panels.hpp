// The panels of the main screen, each in its own file. Every draw gets the buffer, the
// rectangle the frame placed it in, the state to read and the feedback to write what later
// keys need (see FrameFeedback). Read the selection from the feedback: the agents table
// may have moved it earlier in the same frame.
#pragma once

#include "ui/state.hpp"
#include "tk/buffer.hpp"

namespace korvo::ui {

// The agents table; the title carries the "charts hidden" hint below 100 columns. Writes
// the rows and column titles it drew into fb.
void draw_agents_table(tk::Buffer& buf, tk::Rect area, const UiState& st, FrameFeedback& fb);
// Projects (left half) and activity (right half) below the agents table.
// The width the agents table needs for its shown columns and an activity text of 30 cells.
uint16_t agents_table_width(const UiState& st, uint16_t screen_width);
void draw_projects_and_activity(tk::Buffer& buf, tk::Rect area, const UiState& st,
                                FrameFeedback& fb);
void draw_cpu_panel(tk::Buffer& buf, tk::Rect area, const UiState& st, FrameFeedback& fb);
void draw_memory_panel(tk::Buffer& buf, tk::Rect area, const UiState& st, FrameFeedback& fb);
void draw_tokens_panel(tk::Buffer& buf, tk::Rect area, const UiState& st, FrameFeedback& fb);
void draw_status_panel(tk::Buffer& buf, tk::Rect area, const UiState& st, FrameFeedback& fb);
// Clamps the sessions scroll into fb.
void draw_sessions_panel(tk::Buffer& buf, tk::Rect area, const UiState& st, FrameFeedback& fb);
// The game, when one is shown; writes its field size into fb.
void draw_game_panel(tk::Buffer& buf, tk::Rect area, const UiState& st, FrameFeedback& fb);

}  // namespace korvo::ui
