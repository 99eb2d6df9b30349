// The detail popup's text: one agent's process facts, tokens, cost and cache, context use,
// skills and plugins, files and network, and its recent transcript activity, line by line.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "model/attention_words.hpp"
#include "ui/pieces.hpp"
#include "ui/plan_text.hpp"
#include "ui/popups/popups.hpp"
#include "util/format.hpp"
#include "util/saturating.hpp"

namespace korvo::ui {
namespace {

using tk::Line;
using tk::Span;

// Builds the lines, each a label cell of 10 cells then value spans.
class Body {
 public:
  // Keeps only the popup's total cell width, which room() subtracts from; the line list starts
  // empty.
  Body(uint16_t popup_width) : width_(popup_width) {}

  // The label is padded or cut to 10 cells, so every value starts in the same column. The returned
  // reference points into the vector and is invalidated by the next add or plain, so each caller
  // finishes one line before it starts the next.
  Line& add(std::string_view label) {
    lines_.push_back(Line({Span(fit_left(label, 10), tk::fg(palette().muted))}));
    return lines_.back();
  }
  void plain(Line l) { lines_.push_back(std::move(l)); }
  // Cells left for a value when the popup is `less` cells narrower.
  size_t room(size_t less) const { return width_ > less ? width_ - less : 0; }
  // Moves the lines out. The Body is not used again after this call.
  std::vector<Line> take() { return std::move(lines_); }

 private:
  uint16_t width_;
  std::vector<Line> lines_;
};

// Both helpers move the string into a span; bold_of supplies the bold style for the given colour.
Span text(std::string s, tk::Color c) { return Span(std::move(s), tk::fg(c)); }
Span bold(std::string s, tk::Color c) { return Span(std::move(s), bold_of(c)); }

// Every item passes through clean_for_display. The separator is added only once the output already
// holds text, so nothing leads the result, and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const std::string& s : items) {
    if (!out.empty()) out += sep;
    out += clean_for_display(s);
  }
  return out;
}

// Adds up to five lines in a fixed order: tokens, rate, cost, cache and context. Each line is left
// out when its data is zero or absent, so a fresh agent may add none.
void tokens_lines(Body& b, const AgentRecord& a, const UiState& st) {
  const Palette& p = palette();
  if (a.tokens_total != 0) {
    Line& l = b.add("tokens");
    l.spans.push_back(bold(format_tokens(a.tokens_total), p.tokens));
    l.spans.push_back(text(concat({" (", format_tokens(a.tokens_input), " in / ",
                                   format_tokens(a.tokens_output), " out)"}),
                           p.muted));
  }
  if (!a.tokens_history.empty()) {
    const auto& h = a.tokens_history;
    // Each history sample is treated as the tokens of one refresh interval. For example, a mean of
    // 500 per sample with a 2 s refresh gives 500 × 60 / 2 = 15,000/min. The interval is floored
    // at 0.1 s, so a zero interval cannot divide by zero.
    const double peak = *std::max_element(h.begin(), h.end());
    const double mean = std::accumulate(h.begin(), h.end(), 0.0) / static_cast<double>(h.size());
    const double per_min = mean * 60.0 / std::max(st.refresh_interval(), 0.1);
    Line& l = b.add("rate");
    // The sparkline is scaled to the peak, floored at 1, so an all-zero history is never scaled by
    // zero.
    l.spans.push_back(text(sparkline(h, std::max(peak, 1.0)), p.tokens));
    l.spans.push_back(text(concat({" ", format_tokens(saturating_u64(per_min)), "/min avg · peak ",
                                   format_tokens(saturating_u64(peak))}),
                           p.muted));
  }
  // Only one cost line is shown. The "api" basis needs a positive cost. The "unknown" basis needs
  // a model name to quote. Any other basis, or an api cost of zero, shows no cost line.
  if (a.cost_basis == "api" && a.cost_usd > 0) {
    Line& l = b.add("cost");
    l.spans.push_back(bold(format_cost(a.cost_usd), p.waiting));
    l.spans.push_back(text(concat({"  api · prices as of ", kPriceDataDate}), p.muted));
  } else if (a.cost_basis == "local") {
    Line& l = b.add("cost");
    l.spans.push_back(bold("local", p.idle));
    l.spans.push_back(text("  no API cost — model runs on this machine", p.muted));
  } else if (a.cost_basis == "unknown" && a.model) {
    Line& l = b.add("cost");
    l.spans.push_back(bold("unknown", p.idle));
    l.spans.push_back(text(
        concat({"  no price for `", clean_for_display(*a.model), "` — pass --prices to set one"}),
        p.muted));
  }
  // The hit rate is cache_read / input × 100; for example, 30k read of 40k input shows "75% hit".
  // Both counts must be nonzero, and a zero input would divide by zero.
  if (a.tokens_cache_read != 0 && a.tokens_input != 0) {
    const double hit = 100.0 * static_cast<double>(a.tokens_cache_read) /
                       static_cast<double>(a.tokens_input);
    Line& l = b.add("cache");
    l.spans.push_back(bold(concat({fixed(hit, 0), "% hit"}), p.tokens));
    std::string rest = concat({"  (", format_tokens(a.tokens_cache_read), " of ",
                               format_tokens(a.tokens_input), " input tok cached)"});
    if (a.model) {
      // The saving is cached tokens in millions × the model's input price × 0.9. For example,
      // 2,000,000 cached tokens at 3.0 per Mtok give 2 × 3 × 0.9 = 5.4. It needs a known model
      // with a price in st.prices, and it is dropped below 0.01.
      if (auto price = lookup_price(st.prices, *a.model)) {
        const double saving =
            static_cast<double>(a.tokens_cache_read) / 1e6 * price->input_per_mtok * 0.9;
        if (saving >= 0.01) rest += concat({"  · saved ", format_cost(saving), " vs uncached"});
      }
    }
    l.spans.push_back(text(std::move(rest), p.muted));
  }
  // The ratio is clamped to 1. It picks the colour (busy from 0.9, waiting from 0.7, otherwise
  // active) and the 24-cell bar. For example, 150k of 200k gives r = 0.75, 18 filled and 6 empty
  // cells, and the waiting colour.
  if (a.context_used != 0 && a.context_limit != 0) {
    const double r = std::min(
        static_cast<double>(a.context_used) / static_cast<double>(a.context_limit), 1.0);
    const tk::Color level = r >= 0.9 ? p.busy : (r >= 0.7 ? p.waiting : p.active);
    const size_t filled = std::min<size_t>(static_cast<size_t>(std::round(r * 24)), 24);
    std::string bar, rest;
    for (size_t i = 0; i < filled; ++i) bar += "█";
    for (size_t i = filled; i < 24; ++i) rest += "░";
    Line& l = b.add("context");
    l.spans.push_back(text(std::move(bar), level));
    l.spans.push_back(text(std::move(rest), p.muted));
    // The percentage truncates through the int cast, so a ratio of 0.899 shows 89%, which is still
    // below the 0.9 warning.
    l.spans.push_back(bold(concat({" ", std::to_string(static_cast<int>(r * 100)), "% "}), level));
    std::string tail = concat({"(", format_tokens(a.context_used), " / ",
                               format_tokens(a.context_limit), " tok)"});
    if (r >= 0.9) tail += "  · approaching auto-compaction";
    // The compaction estimate appears only when both optional values are present.
    if (a.time_to_compaction_secs && a.ctx_growth_per_min)
      tail += concat({"  · ≈", format_duration(*a.time_to_compaction_secs), " to compaction (+",
                      format_tokens(*a.ctx_growth_per_min), "/min)"});
    l.spans.push_back(text(std::move(tail), p.muted));
  }
}

// Always adds both the skills line and the plugins line. An empty list shows a hint instead of
// names. The names are fitted to room(28) after the count.
void claude_lines(Body& b, const AgentRecord& a) {
  const Palette& p = palette();
  Line& skills = b.add("skills");
  if (!a.loaded_skills.empty()) {
    skills.spans.push_back(bold(std::to_string(a.loaded_skills.size()) + " loaded", p.tokens));
    skills.spans.push_back(
        text(concat({"  ", fit_cells(joined(a.loaded_skills, ", "), b.room(28))}), p.muted));
  } else {
    skills.spans.push_back(text("0 loaded — drop one in ~/.claude/skills/<name>/SKILL.md", p.muted));
  }
  Line& plugins = b.add("plugins");
  if (!a.loaded_plugins.empty()) {
    plugins.spans.push_back(
        bold(std::to_string(a.loaded_plugins.size()) + " enabled", p.spawning));
    plugins.spans.push_back(
        text(concat({"  ", fit_cells(joined(a.loaded_plugins, ", "), b.room(28))}), p.muted));
  } else {
    plugins.spans.push_back(text("0 enabled — `/plugin marketplace add` to install", p.muted));
  }
}

// What the agent's plan has left: a Claude agent's five-hour block, a Codex agent's windows.
void plan_lines(Body& b, const AgentRecord& a, const PlanState& plan) {
  const Palette& p = palette();
  std::optional<std::string> shown;
  // Only these four labels get a plan line. The Claude pair is prefixed "5h block" only when
  // claude_block_text returned text. When either helper returns nothing, or the label is any
  // other, no line is added.
  if (a.label == "claude" || a.label == "claude-code") {
    shown = claude_block_text(plan);
    if (shown) *shown = "5h block " + *shown;
  } else if (a.label == "codex" || a.label == "openai-codex") {
    shown = codex_windows_text(plan);
  }
  if (shown) b.add("plan").spans.push_back(text(fit_cells(*shown, b.room(14)), p.tokens));
}

// "writing" or "reading": the count, then at most 15 paths.
void files_lines(Body& b, std::string_view label, const std::vector<std::string>& files) {
  const Palette& p = palette();
  b.add(label).spans.push_back(
      text(std::to_string(files.size()) + (files.size() == 1 ? " file" : " files"), p.muted));
  // The count covers every file, but at most the first 15 are listed. Each is indented four cells
  // and fitted to room(6).
  for (size_t i = 0; i < files.size() && i < 15; ++i)
    b.plain(Line({text(concat({"    ", fit_cells(clean_for_display(files[i]), b.room(6))}), p.muted)}));
}

// Callers pass a room() value so the rule runs on toward the right edge. For example, at width 60
// the background header is 24 cells of title plus 34 dashes.
Line section_header(std::string_view title, size_t rule) {
  std::string s(title);
  for (size_t i = 0; i < rule; ++i) s += "─";
  return Line({text(std::move(s), palette().track)});
}

// Returns string literals, so the view stays valid. A set session_id picks the "no recent
// activity" wording; otherwise the text says where to look. Labels outside these five,
// "claude-code" included, get the generic line.
std::string_view no_activity_text(const AgentRecord& a) {
  const bool session = a.session_id.has_value();
  if (a.label == "claude")
    return session ? "  (no recent activity in this session)"
                   : "  (no Claude session found for this cwd — `ls ~/.claude/projects/` to inspect)";
  if (a.label == "codex")
    return session ? "  (no recent activity in this session)"
                   : "  (no Codex rollout found for this cwd in ~/.codex/sessions/)";
  if (a.label == "goose")
    return session ? "  (no recent activity in this session)"
                   : "  (no Goose session found in ~/.config/goose/sessions/)";
  if (a.label == "aider")
    return session ? "  (no recent activity in this session)"
                   : "  (no .aider.chat.history.md in this cwd yet)";
  if (a.label == "gemini")
    return session ? "  (no session found)" : "  (no Gemini session found in ~/.gemini/sessions/)";
  return "  (no transcript reader for this agent type — see /proc fields above)";
}

// Opens with a blank line. The bin, cwd and cmd lines are always shown, fitted to room(12). The
// io, gpu, tool and task lines appear only with data. Writing files stay above the background
// section, which is headed only when there are reading files, children or network connections.
void process_lines(Body& b, const AgentRecord& a) {
  const Palette& p = palette();
  b.plain(Line());
  b.add("bin").spans.push_back(text(fit_cells(clean_for_display(a.exe), b.room(12)), p.heading));
  b.add("cwd").spans.push_back(text(fit_cells(clean_for_display(a.cwd), b.room(12)), p.heading));
  b.add("cmd").spans.push_back(
      text(fit_cells(clean_for_display(a.cmdline), b.room(12)), p.muted));
  if (a.read_bytes != 0 || a.write_bytes != 0) {
    Line& l = b.add("io");
    l.spans.push_back(bold(format_bytes(a.read_bytes), p.heading));
    l.spans.push_back(text(" read · ", p.muted));
    l.spans.push_back(bold(format_bytes(a.write_bytes), p.heading));
    std::string tail = " write";
    // The rates are added only when at least one of them is nonzero; byte totals alone keep the
    // line short.
    if (a.read_rate_bps != 0 || a.write_rate_bps != 0)
      tail += concat({"  · ", format_bytes(a.read_rate_bps), "/s r · ",
                      format_bytes(a.write_rate_bps), "/s w"});
    l.spans.push_back(text(std::move(tail), p.muted));
  }
  if (a.gpu_pct > 0 || a.gpu_mem_bytes != 0) {
    Line& l = b.add("gpu");
    l.spans.push_back(bold(concat({fixed(a.gpu_pct, 1), "%"}), cpu_level_color(a.gpu_pct)));
    l.spans.push_back(text(concat({" · ", format_bytes(a.gpu_mem_bytes), " vram"}), p.muted));
  }
  if (a.current_tool) b.add("tool").spans.push_back(bold(clean_for_display(*a.current_tool), p.spawning));
  if (a.current_task)
    b.add("task").spans.push_back(
        text(fit_cells(clean_for_display(*a.current_task), b.room(12)), p.heading));
  if (!a.writing_files.empty()) files_lines(b, "writing", a.writing_files);
  if (!a.reading_files.empty() || !a.children.empty() || a.net_established != 0) {
    b.plain(section_header("  ─ Background activity ", b.room(26)));
    if (a.net_established != 0) {
      Line& l = b.add("network");
      l.spans.push_back(bold(std::to_string(a.net_established) + " established", p.tokens));
      l.spans.push_back(text("  (TCP — agent is talking to API / MCP / network)", p.muted));
    }
    if (!a.children.empty()) {
      std::vector<std::string> kids;
      // The count shows every child, but only the first six are named, each as "name (pid)".
      // Cleaning happens inside joined.
      for (size_t i = 0; i < a.children.size() && i < 6; ++i)
        kids.push_back(concat({a.children[i].name, " (", std::to_string(a.children[i].pid), ")"}));
      Line& l = b.add("children");
      l.spans.push_back(bold(std::to_string(a.children.size()) + " spawned", p.spawning));
      l.spans.push_back(text(concat({"  ", fit_cells(joined(kids, " · "), b.room(28))}), p.muted));
    }
    if (!a.reading_files.empty()) files_lines(b, "reading", a.reading_files);
  }
}

// Always heads the section. An empty activity list shows the per-agent hint and returns early.
void preview_lines(Body& b, const AgentRecord& a) {
  const Palette& p = palette();
  b.plain(section_header("  ─ Live preview ", b.room(20)));
  if (a.recent_activity.empty()) {
    b.plain(Line({text(std::string(no_activity_text(a)), p.muted)}));
    return;
  }
  const auto& recent = a.recent_activity;
  // Only the last 50 entries are shown. For example, 80 entries start at index 30 and run through
  // index 79.
  for (size_t i = recent.size() > 50 ? recent.size() - 50 : 0; i < recent.size(); ++i) {
    const std::string entry = clean_for_display(recent[i]);
    // The prefix is tested after cleaning. "› " is drawn in the heading colour, "→ " in spawning,
    // "← " in active, and everything else is muted.
    const tk::Color c = entry.starts_with("› ")   ? p.heading
                        : entry.starts_with("→ ") ? p.spawning
                        : entry.starts_with("← ") ? p.active
                                                  : p.muted;
    b.plain(Line({text(concat({"  ", fit_cells(entry, b.room(4))}), c)}));
  }
}

}  // namespace

// Builds the body top to bottom: attention, model, host, cpu, memory, uptime and threads, then
// tokens, Claude extras, plan, subagents, tools and session, then process facts, the live preview
// and the key hints.
std::vector<Line> detail_lines(const AgentRecord& a, const UiState& st, uint16_t popup_width) {
  const Palette& p = palette();
  Body b(popup_width);
  if (a.attention != Attention::none) {
    // What the agent needs from its user, in the row's words; a limit also says how long
    // until it resets.
    Line& l = b.add("attention");
    const uint64_t now = st.snapshot.now;
    {
      std::string words = attention_words(a, now);
      // The reset time is in milliseconds and is shown only while still ahead of now. For example,
      // a reset 90,000 ms away adds "(in " + format_duration(90) + ")".
      if (a.attention == Attention::limit && a.limit_resets_at && *a.limit_resets_at > now)
        words += concat({" (in ", format_duration((*a.limit_resets_at - now) / 1000), ")"});
      l.spans.push_back(Span(fit_cells(clean_for_display(words), b.room(12)), attention_style(a.attention)));
    }
  }
  {
    Line& l = b.add("model");
    l.spans.push_back(a.model ? bold(clean_for_display(*a.model), p.tokens)
                              : text("(unknown)", p.muted));
  }
  if (!a.host.empty()) {
    const std::string host = clean_for_display(a.host);
    // A "wsl:" host prefix is rewritten as "wsl · " followed by the rest of the name.
    b.add("host").spans.push_back(
        bold(host.starts_with("wsl:") ? concat({"wsl · ", host.substr(4)}) : host, p.tokens));
  }
  {
    const tk::Color level = cpu_level_color(a.cpu);
    Line& l = b.add("cpu");
    l.spans.push_back(bold(concat({fixed(a.cpu, 1), "%"}), level));
    // CPU history is scaled to a fixed 100, so the bar heights match across agents.
    l.spans.push_back(text(concat({" ", sparkline(a.cpu_history, 100.0)}), level));
  }
  {
    Line& l = b.add("memory");
    l.spans.push_back(bold(format_bytes(a.rss), p.mem));
    l.spans.push_back(text(concat({" rss · ", format_bytes(a.vsize), " vsize"}), p.muted));
  }
  {
    Line& l = b.add("uptime");
    l.spans.push_back(bold(format_duration(a.uptime_sec), p.heading));
    if (a.session_started_ms != 0) {
      // The session age is in seconds. "(resumed)" is added when the session is over 60 s older
      // than the process. For example, a session of 3600 s with an uptime of 600 s qualifies.
      const uint64_t age = sat_sub(st.snapshot.now, a.session_started_ms) / 1000;
      l.spans.push_back(text(concat({"  ·  session ", format_duration(age),
                                   age > sat_add(a.uptime_sec, 60) ? " (resumed)" : ""}),
                             p.muted));
    }
  }
  if (a.threads != 0) {
    Line& l = b.add("threads");
    l.spans.push_back(bold(std::to_string(a.threads), p.heading));
    std::string rest = concat({"  state ", clean_for_display(a.state), "  ppid ",
                               std::to_string(a.ppid)});
    if (!a.ppid_name.empty()) rest += concat({" (", clean_for_display(a.ppid_name), ")"});
    l.spans.push_back(text(std::move(rest), p.muted));
  }
  if (a.dangerous && !a.dangerous_flag.empty())
    b.add("dangerous").spans.push_back(bold(clean_for_display(a.dangerous_flag), p.waiting));
  tokens_lines(b, a, st);
  // Only the exact label "claude" gets the skills and plugins lines, although plan_lines also
  // accepts "claude-code".
  if (a.label == "claude") claude_lines(b, a);
  plan_lines(b, a, st.snapshot.sessions.plan);
  if (a.subagents != 0) {
    b.add("subagents").spans.push_back(bold(std::to_string(a.subagents) + " in flight", p.spawning));
    // Each in-flight subagent name gets its own line, indented past the 10-cell label column.
    for (const std::string& s : a.in_flight_subagents)
      b.plain(Line({Span(std::string(11, ' ')), text("· ", p.spawning),
                    text(fit_cells(clean_for_display(s), b.room(14)), p.heading)}));
  }
  // Shows "running" for a busy agent with a session and no subagents. A second "tools" line with
  // the counts may follow.
  if (a.subagents == 0 && a.session_id && a.status == AgentStatus::busy)
    b.add("tools").spans.push_back(bold("running", p.spawning));
  if (a.session_id) b.add("session").spans.push_back(text(clean_for_display(*a.session_id), p.muted));
  if (!a.tool_counts.empty()) {
    std::vector<std::string> counts;
    // At most five tool counts are shown, in the order they are stored.
    for (size_t i = 0; i < a.tool_counts.size() && i < 5; ++i)
      counts.push_back(concat({a.tool_counts[i].name, " ", std::to_string(a.tool_counts[i].count)}));
    b.add("tools").spans.push_back(text(joined(counts, " · "), p.tokens));
  }
  process_lines(b, a);
  preview_lines(b, a);
  b.plain(Line());
  // The key hints close the body, so they scroll with it.
  b.plain(Line({text("  Esc / Enter close · j/k scroll · g/G top/bot · n/N section", p.muted)}));
  b.plain(Line({text("  / filter · y copy · PgUp/PgDn page", p.muted)}));
  return b.take();
}

}  // namespace korvo::ui
