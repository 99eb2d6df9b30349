// Prometheus text format writer and the atomic file replacement behind --prom-file.
#include "export/prometheus.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "util/format.hpp"
#include "util/json_writer.hpp"
#include "util/saturating.hpp"
#include "util/utf8.hpp"
#include "util/version.hpp"

namespace korvo {
namespace {

// Formats a float figure in the text format's spelling: NaN and the infinities become "NaN",
// "+Inf" and "-Inf", and any finite value goes through json_number.
std::string number(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  return json_number(v);
}

// Counts print as exact decimal integers, so large token totals are not rounded through a double.
std::string number(uint64_t v) { return std::to_string(v); }

// Builds the whole exposition in one string. prometheus_text calls family before each metric's
// samples, and take hands the finished string over.
class Text {
 public:
  // Writes the HELP and TYPE lines of one metric family; the help text is written as given,
  // without escaping.
  void family(std::string_view name, std::string_view type, std::string_view help) {
    out_ += "# HELP ";
    out_ += name;
    out_ += ' ';
    out_ += help;
    out_ += "\n# TYPE ";
    out_ += name;
    out_ += ' ';
    out_ += type;
    out_ += '\n';
  }
  // A sample without labels. For example, sample("korvo_agents", uint64_t{3}) appends
  // "korvo_agents 3\n". The number overload chosen by V decides between integer and float
  // spelling.
  template <typename V>
  void sample(std::string_view name, V value) {
    out_ += name;
    out_ += ' ';
    out_ += number(value);
    out_ += '\n';
  }
  // A sample with one label whose value is escaped by prom_label_value. For example, label "kind",
  // value "input" and 7 give korvo_tokens_total{kind="input"} 7.
  template <typename V>
  void sample(std::string_view name, std::string_view label, std::string_view label_value,
              V value) {
    out_ += name;
    out_ += '{';
    out_ += label;
    out_ += "=\"";
    out_ += prom_label_value(label_value);
    out_ += "\"} ";
    out_ += number(value);
    out_ += '\n';
  }
  // A sample whose name already carries its labels.
  void line(const std::string& name_and_labels, double value) {
    out_ += name_and_labels;
    out_ += ' ';
    out_ += number(value);
    out_ += '\n';
  }
  // Moves the text out and leaves the buffer moved-from, so take is called once per Text.
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// Token counts saturate at the uint64_t maximum instead of wrapping; the cost is a plain double
// sum.
void add(PromLedger::Figures& into, const PromLedger::Figures& f) {
  into.input = sat_add(into.input, f.input);
  into.output = sat_add(into.output, f.output);
  into.cache_read = sat_add(into.cache_read, f.cache_read);
  into.cache_write = sat_add(into.cache_write, f.cache_write);
  into.cost += f.cost;
}

// Costs from a transcript are never negative or NaN on purpose; keep a broken figure from
// poisoning the sums for the rest of the run.
double sane_cost(double c) { return std::isfinite(c) && c > 0 ? c : 0.0; }

// One exported project: its cost comes from the ledger and its running agent count from the
// snapshot.
struct ProjectRow {
  std::string name;
  double cost = 0.0;
  uint64_t agents = 0;
};

// A session or agent with no known project counts under "unknown": an empty label value is
// the same as no label to Prometheus, and would merge with the family's other series.
const std::string& project_label(const std::string& name) {
  static const std::string kUnknown = "unknown";
  return name.empty() ? kUnknown : name;
}

// The projects to export: one row each for the most expensive ones, the rest summed under
// "other". A real project called "other" joins that row, so no series appears twice.
std::vector<ProjectRow> project_rows(const Snapshot& s, const PromLedger& ledger) {
  // A std::map keyed by label puts a ledger project and a snapshot project of the same name into
  // one row, and starts the rows in name order. The stable sort below keeps that name order among
  // equal costs.
  std::map<std::string, ProjectRow> by_name;
  for (const auto& [name, cost] : ledger.cost_by_project()) by_name[project_label(name)].cost += cost;
  for (const auto& p : s.projects) by_name[project_label(p.project)].agents += p.agents;

  std::vector<ProjectRow> rows;
  ProjectRow other{"other", 0.0, 0};
  bool have_other = false;
  for (auto& [name, row] : by_name) {
    row.name = name;
    // A real project named "other" is set aside here and added to the overflow row, not pushed as
    // a row of its own.
    if (name == "other") {
      other.cost += row.cost;
      other.agents += row.agents;
      have_other = true;
    } else {
      rows.push_back(std::move(row));
    }
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const ProjectRow& a, const ProjectRow& b) { return a.cost > b.cost; });
  // Example: with 53 named projects, rows 50 to 52 (the three cheapest) are summed into other. The
  // vector is cut to 50, and other is then appended as the 51st row.
  if (rows.size() > kPromProjectCap) {
    for (size_t i = kPromProjectCap; i < rows.size(); ++i) {
      other.cost += rows[i].cost;
      other.agents += rows[i].agents;
    }
    rows.resize(kPromProjectCap);
    have_other = true;
  }
  // The other row is written only if a real "other" project existed or the cap was exceeded;
  // otherwise no "other" series appears.
  if (have_other) rows.push_back(std::move(other));
  return rows;
}

}  // namespace

// Invalid input is first replaced through lossy_utf8, so the escaping loop always sees valid
// UTF-8. Bytes other than the three escaped ones, multi-byte sequences included, are copied
// unchanged.
std::string prom_label_value(std::string_view v) {
  std::string valid;
  if (!is_valid_utf8(v)) {
    valid = lossy_utf8(v);
    v = valid;
  }
  std::string out;
  out.reserve(v.size());
  for (char c : v) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

// pass_ numbers the calls, so last_seen tells which pass last listed each session.
void PromLedger::update(const Snapshot& s) {
  ++pass_;
  for (const SessionSummary& ss : s.sessions.sessions) {
    // Sessions are keyed by transcript file. One without a file falls back to its id with an "id:"
    // prefix, which keeps an id from matching a file path spelled the same way.
    const std::string key = ss.file.empty() ? "id:" + ss.id : ss.file;
    Entry& e = sessions_[key];
    e.project = ss.project_short;
    e.last_seen = pass_;
    Figures& f = e.figures;
    // Each figure keeps the largest value ever reported for the session, so a figure that shrinks
    // in a later pass never lowers the exported counters.
    f.input = std::max(f.input, ss.tokens_input);
    f.output = std::max(f.output, ss.tokens_output);
    f.cache_read = std::max(f.cache_read, ss.tokens_cache_read);
    f.cache_write = std::max(f.cache_write, ss.tokens_cache_write);
    f.cost = std::max(f.cost, sane_cost(ss.cost_usd));
  }
  // Each eviction scans the whole map for the smallest last_seen. The evicted session's figures
  // move into retired_ under its project, so total and cost_by_project keep counting them.
  while (sessions_.size() > kCap) {
    auto oldest = std::min_element(sessions_.begin(), sessions_.end(), [](const auto& a, const auto& b) {
      return a.second.last_seen < b.second.last_seen;
    });
    add(retired_[oldest->second.project], oldest->second.figures);
    sessions_.erase(oldest);
  }
}

// The exported counters are every retired per-project sum plus every remembered session.
PromLedger::Figures PromLedger::total() const {
  Figures t;
  for (const auto& [project, f] : retired_) add(t, f);
  for (const auto& [key, e] : sessions_) add(t, e.figures);
  return t;
}

// Retired sums and live sessions are keyed by the same project name, so each project appears once.
// The empty name stays empty here and becomes "unknown" only in project_rows.
std::map<std::string, double> PromLedger::cost_by_project() const {
  std::map<std::string, double> out;
  for (const auto& [project, f] : retired_) out[project] += f.cost;
  for (const auto& [key, e] : sessions_) out[e.project] += e.figures.cost;
  return out;
}

std::string prometheus_text(const Snapshot& s, const PromLedger& ledger) {
  Text t;
  const Aggregates& g = s.aggregates;

  t.family("korvo_agents", "gauge", "Agent processes running.");
  t.sample("korvo_agents", uint64_t{g.active});

  // Both arrays have one slot per status in kAllStatuses and are indexed through status_index.
  // They start at zero, so a status that nothing has still gets a sample of 0.
  std::array<uint64_t, std::size(kAllStatuses)> agents{}, sessions{};
  for (const auto& a : s.agents) ++agents[status_index(a.status)];
  for (const auto& ss : s.sessions.sessions) ++sessions[status_index(ss.status)];

  t.family("korvo_agents_by_status", "gauge", "Agent processes by status.");
  for (AgentStatus st : kAllStatuses)
    t.sample("korvo_agents_by_status", "status", status_text(st), agents[status_index(st)]);

  // Attention works the same way: every value in kAllAttentions is written, including those with a
  // count of zero.
  std::array<uint64_t, std::size(kAllAttentions)> needs{};
  for (const auto& a : s.agents) ++needs[attention_index(a.attention)];
  t.family("korvo_agents_by_attention", "gauge", "Agent processes by what they need from their user.");
  for (Attention at : kAllAttentions)
    t.sample("korvo_agents_by_attention", "attention", attention_text(at), needs[attention_index(at)]);

  t.family("korvo_cpu_percent", "gauge", "CPU used by all agents, in percent of one CPU.");
  t.sample("korvo_cpu_percent", g.cpu);
  t.family("korvo_memory_bytes", "gauge", "Resident memory of all agents, in bytes.");
  t.sample("korvo_memory_bytes", g.mem_bytes);

  // The totals come from the ledger, not the snapshot, so they include sessions that have left the
  // last day's list.
  const PromLedger::Figures total = ledger.total();
  t.family("korvo_tokens_total", "counter",
           "Tokens reported by the agents' transcript sessions seen during this run, by kind.");
  t.sample("korvo_tokens_total", "kind", "input", total.input);
  t.sample("korvo_tokens_total", "kind", "output", total.output);
  t.sample("korvo_tokens_total", "kind", "cache_read", total.cache_read);
  t.sample("korvo_tokens_total", "kind", "cache_write", total.cache_write);
  t.family("korvo_cost_dollars_total", "counter",
           "Estimated cost of the transcript sessions seen during this run, in US dollars.");
  t.sample("korvo_cost_dollars_total", total.cost);

  // Unlike the counters above, this gauge counts only the sessions in the current snapshot.
  t.family("korvo_sessions", "gauge", "Transcript sessions of the last day by status.");
  for (AgentStatus st : kAllStatuses)
    t.sample("korvo_sessions", "status", status_text(st), sessions[status_index(st)]);

  t.family("korvo_subagents", "gauge", "Sub-agent tasks in flight.");
  t.sample("korvo_subagents", uint64_t{g.subagents});

  // The rows are computed once and used for both project families, so cost and agent series carry
  // the same project labels.
  const std::vector<ProjectRow> rows = project_rows(s, ledger);
  t.family("korvo_project_cost_dollars_total", "counter",
           "Estimated cost per project of the sessions seen during this run, in US dollars.");
  for (const auto& r : rows) t.sample("korvo_project_cost_dollars_total", "project", r.name, r.cost);
  t.family("korvo_project_agents", "gauge", "Agent processes running per project.");
  for (const auto& r : rows) t.sample("korvo_project_agents", "project", r.name, r.agents);

  // What the plans have left, when known.
  const PlanState& plan = s.sessions.plan;
  // The family is written only when at least one Codex window is known, so no HELP and TYPE lines
  // appear without samples.
  if (plan.codex && (plan.codex->primary || plan.codex->secondary)) {
    t.family("korvo_plan_window_used_ratio", "gauge",
             "Used share of each rate-limit window of the agent's plan, 0 to 1.");
    for (const auto& w : {plan.codex->primary, plan.codex->secondary}) {
      if (!w) continue;
      // used_percent is divided by 100 to give a ratio, e.g. 42 becomes 0.42. The window name is
      // escaped because it goes into a hand-built label string.
      t.line("korvo_plan_window_used_ratio{agent=\"codex\",window=\"" +
             prom_label_value(plan_window_name(w->window_minutes)) + "\"}", w->used_percent / 100.0);
    }
  }
  // The three Claude block families appear only while the plan carries a current block.
  if (const auto& b = plan.claude_block) {
    t.family("korvo_claude_block_cost_dollars", "gauge", "Estimated cost of the current Claude five-hour block.");
    t.sample("korvo_claude_block_cost_dollars", b->cost_usd);
    t.family("korvo_claude_block_tokens", "gauge", "Tokens of the current Claude five-hour block.");
    t.sample("korvo_claude_block_tokens", b->tokens);
    t.family("korvo_claude_block_projected_cost_dollars", "gauge",
             "Estimated cost of the current Claude five-hour block at its end, at the last ten minutes' rate.");
    t.sample("korvo_claude_block_projected_cost_dollars", b->projected_cost_usd);
  }

  t.family("korvo_build_info", "gauge", "Always 1; the version label tells which korvo wrote this.");
  t.sample("korvo_build_info", "version", kVersion, uint64_t{1});
  return t.take();
}

namespace {

// A name no one can guess for the temporary file: the directory may be writable by others,
// who must not be able to plant anything under it beforehand.
std::string random_suffix() {
  // The alphabet has 62 characters; the index below uses sizeof minus 1 to skip the array's
  // terminating NUL.
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[12];
  size_t got = 0;
  // getrandom may return fewer bytes than asked for, or be interrupted. The loop keeps asking
  // until all 12 bytes are filled, retries on EINTR and gives up on any other error.
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<size_t>(n);
  }
  if (got < sizeof bytes) {  // no getrandom: still unique to this process and moment
    static std::atomic<uint64_t> counter{0};
    // Mixes the process id, a per-process counter shifted left by 20 and the steady clock. The
    // counter makes two calls within the same clock tick still differ.
    uint64_t x = static_cast<uint64_t>(::getpid()) ^ counter.fetch_add(1) << 20 ^
                 static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (unsigned char& b : bytes) {
      // Each byte is the top byte of the state after one more linear congruential step from the
      // same seed.
      x = x * 6364136223846793005ULL + 1442695040888963407ULL;
      b = static_cast<unsigned char>(x >> 56);
    }
  }
  std::string out;
  // Each byte picks one of the 62 characters, giving a 12-character suffix.
  for (unsigned char b : bytes) out += kAlphabet[b % (sizeof kAlphabet - 1)];
  return out;
}

// Loops over short writes and EINTR. On any other error it returns false with errno still set from
// write, for the caller to report.
bool write_all(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<std::string> replace_file_atomically(const std::string& path, std::string_view text) {
  // A fresh, unpredictable name each time, created here and now (O_EXCL): nothing planted in
  // the directory — a FIFO, a link, someone else's file — is ever opened or written.
  std::string tmp;
  int fd = -1;
  // Up to 16 names are tried, but only a name collision (EEXIST) leads to another attempt. Any
  // other open error stops the loop at once, and its errno is reported.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = path + ".tmp." + random_suffix();
    // O_NOFOLLOW refuses a symbolic link as the final component, and O_NONBLOCK keeps open from
    // waiting. Mode 0600 keeps the new file private until fchmod widens it.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  // errno here still comes from the last open.
  if (fd < 0) return std::string(std::strerror(errno));
  // Closes the descriptor if it is still open and removes the temporary name. Callers pass errno
  // in before these calls, because close and unlink may change it.
  auto fail = [&](int err) -> std::optional<std::string> {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return std::string(std::strerror(err));
  };
  // Readable by the scraper, which usually runs as another user; whatever the umask says.
  if (::fchmod(fd, 0644) != 0) return fail(errno);
  if (!write_all(fd, text)) return fail(errno);
  if (::fsync(fd) != 0) return fail(errno);
  // fd is cleared before the close result is checked, so fail never closes it a second time.
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail(errno);
  // rename within one directory replaces path in one step, so a reader sees either the old file or
  // the new one. On failure the temporary file is removed.
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(errno);
  return std::nullopt;
}

PromFile::PromFile(std::string path) : path_(std::move(path)) {}

// The ledger is updated before the text is built, even if the write then fails, so the next pass's
// counters still include this pass.
std::optional<std::string> PromFile::write(const Snapshot& s) {
  ledger_.update(s);
  auto err = replace_file_atomically(path_, prometheus_text(s, ledger_));
  if (!err) return std::nullopt;
  // The reason is the strerror text; the path is cleaned for display.
  return "korvo: --prom-file " + clean_for_display(path_) + ": " + *err;
}

}  // namespace korvo
