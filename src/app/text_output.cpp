// The --once table and loop. Column widths count characters, not bytes, so labels and
// projects with non-ASCII names stay aligned with the header.
#include "app/text_output.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/json_output.hpp"
#include "model/agent_list.hpp"
#include "model/attention_words.hpp"
#include "pricing/price_table.hpp"
#include "util/format.hpp"
#include "util/saturating.hpp"
#include "util/utf8.hpp"

namespace korvo {
namespace {

// ANSI SGR sequences; kBoldOff ends bold or dim only and leaves the colour, while kReset clears
// every attribute.
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kBoldOff = "\x1b[22m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kMagenta = "\x1b[35m";
constexpr std::string_view kCyan = "\x1b[36m";
constexpr std::string_view kRed = "\x1b[31m";

// Pads to width characters as counted by char_count, so a two-byte é counts once; longer input
// comes back whole and uncut, so callers use fit_width first. For example, left("ab", 5) gives "ab
// ".
std::string left(std::string_view s, size_t width) {
  std::string out(s);
  size_t n = char_count(s);
  if (n < width) out.append(width - n, ' ');
  return out;
}

// Mirror of left, with the spaces going before the text: right("42", 7) gives five spaces and then
// 42.
std::string right(std::string_view s, size_t width) {
  size_t n = char_count(s);
  std::string out;
  if (n < width) out.assign(width - n, ' ');
  out += s;
  return out;
}

// The text table's own colours for the shared status badges.
std::string_view status_color(AgentStatus s) {
  // busy and active share green, and idle and stale share dim; the trailing return covers any
  // value outside the listed cases.
  switch (s) {
    case AgentStatus::busy: return kGreen;
    case AgentStatus::spawning: return kCyan;
    case AgentStatus::active: return kGreen;
    case AgentStatus::idle: return kDim;
    case AgentStatus::waiting: return kYellow;
    case AgentStatus::completed: return kMagenta;
    case AgentStatus::stale: return kDim;
  }
  return kDim;
}

std::string_view attention_color(Attention a) {
  switch (a) {
    case Attention::approval:
    case Attention::login: return kRed;
    case Attention::limit:
    case Attention::your_turn: return kYellow;
    case Attention::none: break;
  }
  return kDim;
}

// Function-local static, so the mutex is built on first use from any thread, without depending on
// the order of initialisation.
std::mutex& output_lock() {
  static std::mutex m;
  return m;
}

}  // namespace

// One decimal plus a percent sign: 12.34 becomes 12.3%.
std::string percent_text(double v) { return fixed(v, 1) + "%"; }

bool color_enabled(bool no_color_option, bool stdout_is_terminal) {
  // Colour needs a terminal and no --no-color. After that, a NO_COLOR that is set and non-empty
  // turns colour off, while an empty NO_COLOR leaves it on.
  if (no_color_option || !stdout_is_terminal) return false;
  const char* env = std::getenv("NO_COLOR");
  return env == nullptr || *env == '\0';
}

void select_agents(std::vector<AgentRecord>& agents, const std::optional<std::string>& filter,
                   std::string_view sort, uint32_t top, bool fresh) {
  // An absent or empty filter keeps every agent; matching runs with unicode_lowercase and
  // exact_pid both off.
  if (filter && !filter->empty()) {
    AgentFilter keep(*filter, FilterRules{.unicode_lowercase = false, .exact_pid = false});
    std::erase_if(agents, [&](const AgentRecord& a) { return !keep.keeps(a); });
  }
  sort_agents(agents, sort_key_from(sort), fresh ? TokenMetric::Fresh : TokenMetric::Cumulative,
              SortRules{.nan_smallest = true, .label_ties_by_pid = true});
  // A top of 0 means no limit. With top 3, five sorted agents are cut to the first 3, and two
  // agents stay as they are.
  if (top > 0 && agents.size() >= top) agents.resize(top);
}

std::string summary_line(const Snapshot& s) {
  const Aggregates& g = s.aggregates;
  // Counts come from the aggregates, not from the agent list, so select_agents narrowing s.agents
  // does not change this line.
  std::string out = "korvo  active=" + std::to_string(g.active);
  out += "  busy=" + std::to_string(g.busy);
  out += "  need_you=" + std::to_string(g.needs_you);
  out += "  subagents=" + std::to_string(g.subagents);
  out += "  waiting=" + std::to_string(g.waiting);
  out += "  completed=" + std::to_string(g.completed);
  out += "  projects=" + std::to_string(g.project_count);
  out += "  cpu=" + percent_text(g.cpu);
  out += "  mem=" + format_bytes(g.mem_bytes);
  out += "  tokens=" + format_tokens(g.tokens_total);
  return out;
}

std::string header_line(bool color) {
  // These widths must match the ones agent_row pads to: 8, 12, 7, 6, 8, 8, 4, 6, 7 and 14, with
  // two spaces before PROJECT and before DOING.
  std::string line = left("STATUS", 8) + " " + left("AGENT", 12) + " " + right("PID", 7) + " " +
                     right("CPU%", 6) + " " + right("MEM", 8) + " " + right("UP", 8) + " " +
                     right("SUB", 4) + " " + right("TOK", 6) + " " + right("COST", 7) + "  " +
                     left("PROJECT", 14) +
                     "  DOING";
  if (!color) return line;
  return std::string(kBold) + line + std::string(kBoldOff);
}

std::string price_note(bool color) {
  std::string note = "prices as of " + std::string(kPriceDataDate) + " (" +
                     std::string(kPriceDataSource) + ") — `--prices PATH` to override";
  if (!color) return note;
  return std::string(kDim) + note + std::string(kReset);
}

std::string status_cell(AgentStatus status, bool color, Attention attention) {
  // Attention overrides status, so a busy agent awaiting approval shows the approval badge and
  // colour. The cell is padded to 8 before the escape codes are added, so they take no width.
  StatusBadge badge = attention == Attention::none ? status_badge(status) : attention_badge(attention);
  std::string cell = left(std::string(badge.icon) + " " + std::string(badge.code), 8);
  if (!color) return cell;
  std::string out;
  if (badge.emphasis == Emphasis::Bold) out += kBold;
  out += attention == Attention::none ? status_color(status) : attention_color(attention);
  out += cell;
  out += kReset;
  return out;
}

std::string activity_text(const AgentRecord& a, uint64_t now_ms) {
  // The first match wins: attention, then tool with task, tool, task, then the status
  // placeholders, and finally the raw command line.
  if (a.attention != Attention::none) return attention_words_with_task(a, now_ms);
  if (a.current_tool && a.current_task) return *a.current_tool + ": " + *a.current_task;
  if (a.current_tool) return *a.current_tool;
  if (a.current_task) return *a.current_task;
  if (a.status == AgentStatus::idle && a.session_age_ms)
    return "(idle " + format_duration(*a.session_age_ms / 1000) + ")";
  if (a.status == AgentStatus::waiting) return "(awaiting input)";
  if (a.status == AgentStatus::completed) return "(session ended)";
  return a.cmdline;
}

std::string agent_row(const AgentRecord& a, bool color, bool fresh, uint64_t now_ms) {
  std::string row = status_cell(a.status, color, a.attention);
  row += ' ';
  row += left(clean_for_display(a.label), 12);
  row += ' ';
  row += right(std::to_string(a.pid), 7);
  row += ' ';
  row += right(percent_text(a.cpu), 6);
  row += ' ';
  row += right(format_bytes(a.rss), 8);
  row += ' ';
  row += right(format_duration(a.uptime_sec), 8);
  row += ' ';
  if (a.subagents > 0) {
    std::string sub = right(concat({"+", std::to_string(a.subagents)}), 4);
    row += color ? std::string(kCyan) + sub + std::string(kReset) : sub;
  } else {
    row += right("-", 4);
  }
  row += ' ';
  // A zero count in either metric shows a dash, not 0.
  uint64_t tok = token_metric(a, fresh ? TokenMetric::Fresh : TokenMetric::Cumulative);
  if (tok == 0) {
    row += right("-", 6);
  } else {
    std::string t = right(format_tokens_cell(tok, 6), 6);
    row += color ? std::string(kCyan) + t + std::string(kReset) : t;
  }
  row += ' ';
  // An empty string from format_cost_cell means there is no cost to show, and a dash is printed
  // instead.
  if (const std::string c = format_cost_cell(a.cost_usd, 7); c.empty()) {
    row += right("-", 7);
  } else {
    row += color ? std::string(kYellow) + right(c, 7) + std::string(kReset) : right(c, 7);
  }
  row += "  ";
  row += left(fit_width(clean_for_display(a.project), 14), 14);
  row += "  ";
  // The activity may be a raw command line; it is cleaned and cut to 80 characters, and as the
  // last column it gets no padding.
  row += fit_width(clean_for_display(activity_text(a, now_ms)), 80);
  return row;
}

std::string status_line(const Snapshot& s, bool tmux) {
  if (s.agents.empty()) return "0 agents";
  auto coloured = [&](std::string_view colour, std::string text) {
    return tmux ? concat({"#[fg=", colour, ",bold]", text, "#[default]"}) : text;
  };
  auto tmux_text = [&](std::string text) {
    text = clean_for_display(text);
    if (!tmux) return text;
    std::string out;
    for (char c : text) {
      out += c;
      // tmux reads # as the start of a format sequence, so each literal # in cleaned text is
      // doubled.
      if (c == '#') out += '#';
    }
    return out;
  };
  std::vector<const AgentRecord*> order;
  for (const AgentRecord& a : s.agents) order.push_back(&a);
  // Sorting pointers leaves s.agents in its own order; the first agent in smart order is the one
  // named when someone needs you.
  sort_agents(order, SortKey::Smart, TokenMetric::Cumulative, SortRules{});
  uint32_t need = 0, busy = 0;
  double cost = 0.0;
  for (const AgentRecord& a : s.agents) {
    need += a.attention != Attention::none;
    busy += a.status == AgentStatus::busy || a.status == AgentStatus::spawning;
    cost += a.cost_usd;
  }
  std::string out;
  if (need > 0) {
    const AgentRecord& first = *order.front();
    out = coloured("red", std::to_string(need) + " need you") + " (" +
          tmux_text(first.project.empty() ? first.label : first.project) + ": " +
          std::string(attention_word(first.attention)) + ") · ";
  } else {
    out = "0 need you · ";
  }
  out += coloured("green", std::to_string(busy) + " busy");
  // A NaN, infinite or non-positive total prints as $0.00.
  out += " · $" + fixed(std::isfinite(cost) && cost > 0 ? cost : 0.0, 2);
  return out;
}

std::string render_text_snapshot(const Snapshot& s, bool color, bool fresh) {
  std::string out = summary_line(s);
  out += '\n';
  out += header_line(color);
  out += '\n';
  for (const auto& a : s.agents) {
    out += agent_row(a, color, fresh, s.now);
    out += '\n';
  }
  // After the rows, so the titles stand right above what they name.
  out += price_note(color);
  out += '\n';
  return out;
}

void write_output(std::string_view text) {
  // The lock keeps one text block from interleaving with another thread's output.
  std::lock_guard<std::mutex> lock(output_lock());
  bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  // errno is captured right after fwrite, before fflush can change it.
  int err = errno;
  if (ok && std::fflush(stdout) != 0) {
    ok = false;
    err = errno;
  }
  if (ok) return;
  // The stream's error flag is cleared before throwing, so it does not stay set for later writes.
  std::clearerr(stdout);
  throw std::runtime_error("writing output: " + std::string(std::strerror(err)));
}

void write_line(std::string_view line) {
  std::string buf;
  buf.reserve(line.size() + 1);
  buf += line;
  buf += '\n';
  write_output(buf);
}

void sleep_ms(uint64_t ms) {
  // chrono's signed representation would overflow on a saturated interval.
  constexpr uint64_t kChunk = 24ull * 3600 * 1000;
  while (ms > 0) {
    // For example, 90,000,000 ms sleeps 86,400,000 ms and then 3,600,000 ms.
    uint64_t step = std::min(ms, kChunk);
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(step)));
    ms -= step;
  }
}

int run_oneshot(const std::function<Snapshot()>& tick, const OneshotOptions& opts) {
  // An iterations value of 0 or 1 means one printed snapshot.
  uint32_t n = std::max<uint32_t>(opts.iterations, 1);
  bool single = opts.iterations <= 1;
  if (single) {
    // A throw-away pass gives the printed one a CPU baseline.
    (void)tick();
    sleep_ms(400);
  }
  // A 64-bit counter, so the largest iteration count still ends.
  for (uint64_t i = 1; i <= n; ++i) {
    {
      Snapshot s = tick();
      // The hook sees the snapshot before filtering and trimming, so the prom file covers every
      // agent, whatever --filter or --top say.
      if (opts.on_snapshot) opts.on_snapshot(s);
      select_agents(s.agents, opts.filter, opts.sort, opts.top, opts.fresh_tokens);
      if (opts.json) {
        // One snapshot becomes a pretty document; several become one compact JSON line each.
        if (single) {
          std::string doc = write_json_pretty(s);
          doc += '\n';
          write_output(doc);
        } else {
          write_line(write_json_compact(s));
        }
      } else {
        write_output(render_text_snapshot(s, opts.color, opts.fresh_tokens));
      }
    }
    if (i < n) {
      // Text tables are separated by --- lines, and JSON lines need no separator; no sleep follows
      // the last pass.
      if (!opts.json) write_output("---\n");
      sleep_ms(opts.interval_ms);
    }
  }
  return 0;
}

}  // namespace korvo
