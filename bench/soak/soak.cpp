// Soak run: for N minutes, 200 fake agents start and exit at random while their transcripts
// grow, get truncated, replaced and deleted; korvo watches them as an NDJSON stream
// (`--json -n ...`) and, when this build has it, as the interactive screen in tmux. Every
// snapshot of the stream and a frame of the screen every 2 seconds are checked for
// consistency, and the resident memory of both korvo processes is sampled every 10 seconds.
//
// The fake agents are `sleep` processes whose command line carries this run's tag and no
// agent name, so only the korvo instances started here (given matchers for that tag) count
// them as agents; other korvo runs on the machine never see them. The reverse does not hold:
// agents that other programs run meanwhile are counted here too (a filter would not keep
// them out of the aggregates), which the checks take in their stride.
//
// Usage: korvo-soak [--minutes N] [--agents N] [--restarts PER_MIN] [--interval SECS] path/to/korvo
// (restarts: agents per minute that exit and come back as a new session, default 60; most of
// the old sessions' files are deleted with them, the rest stay as finished sessions).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
  double minutes = 10;
  int agents = 200;
  double restarts_per_minute = 60;  // agents that exit and are replaced by a new session
  double interval = 1.0;
  std::string korvo;
};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "soak: %s\n", what.c_str());
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) die("missing value for " + a);
      return argv[++i];
    };
    if (a == "--minutes") o.minutes = std::stod(value());
    else if (a == "--agents") o.agents = std::stoi(value());
    else if (a == "--interval") o.interval = std::stod(value());
    else if (a == "--restarts") o.restarts_per_minute = std::stod(value());
    else if (!a.empty() && a[0] != '-') o.korvo = a;
    else die("unknown option " + a);
  }
  if (o.korvo.empty())
    die("usage: korvo-soak [--minutes N] [--agents N] [--restarts PER_MIN] [--interval SECS] path/to/korvo");
  return o;
}

std::string iso_now() {
  const std::time_t t = std::time(nullptr);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", std::gmtime(&t));
  return buf;
}

// Set by SIGINT or SIGTERM: the run ends early, with its report, and cleans up after itself.
std::atomic<bool> stop_requested{false};
extern "C" void request_stop(int) { stop_requested = true; }

// Resident memory of a process in KiB, 0 when it is gone.
uint64_t rss_kib(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  return 0;
}

void write_file(const std::string& path, const std::string& text, bool append) {
  std::ofstream f(path, append ? std::ios::app | std::ios::binary : std::ios::trunc | std::ios::binary);
  f << text;
}

// ------------------------------------------------------------------ the fake agents

struct Agent {
  pid_t pid = 0;
  std::string cwd;
  std::string transcript;  // its session file
  bool codex = false;
  int messages = 0;
};

class Workload {
 public:
  Workload(const std::string& root, const std::string& tag, int agents, double restarts_per_minute,
           uint32_t seed)
      : root_(root), tag_(tag), home_(root + "/home"), rng_(seed),
        restart_chance_(restarts_per_minute / 60.0 / kStepsPerSecond / agents) {
    fs::create_directories(home_ + "/.claude/projects");
    fs::create_directories(home_ + "/.codex/sessions/2026/12/13");
    for (int i = 0; i < agents; ++i) agents_.push_back(start(i));
  }
  ~Workload() {
    for (Agent& a : agents_) stop(a);
  }

  const std::string& home() const { return home_; }

  // One step: some agents exit and others start, transcripts grow, a few are truncated,
  // replaced or deleted.
  void step() {
    for (size_t i = 0; i < agents_.size(); ++i) {
      if (chance(restart_chance_)) {
        // The next session in the same project; most old transcripts go with their agent.
        Agent& a = agents_[i];
        stop(a);
        if (chance(0.8)) std::remove(a.transcript.c_str());
        a = start(i);
        ++restarts_;
      }
    }
    for (int i = 0; i < 40; ++i) grow(pick());
    if (chance(0.3)) truncate(pick());
    if (chance(0.3)) replace(pick());
    if (chance(0.2)) remove(pick());
    reap();
  }

  uint64_t restarts() const { return restarts_; }

  // Session files under the home, for telling memory that follows them from a leak.
  size_t session_files() const {
    size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(home_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      n += it->is_regular_file(ec) && it->path().extension() == ".jsonl";
    return n;
  }

  static constexpr int kStepsPerSecond = 10;

 private:
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
  Agent& pick() { return agents_[std::uniform_int_distribution<size_t>(0, agents_.size() - 1)(rng_)]; }

  Agent start(size_t slot) {
    Agent a;
    const int n = next_++;
    a.codex = slot % 4 == 3;
    a.cwd = root_ + "/work/a" + std::to_string(slot);
    fs::create_directories(a.cwd);
    if (a.codex) {
      a.transcript = home_ + "/.codex/sessions/2026/12/13/rollout-2026-12-13T00-00-00-" + tag_ +
                     "-" + std::to_string(n) + ".jsonl";
      write_file(a.transcript, first_line(a), false);
    } else {
      std::string dir = a.cwd;
      std::replace(dir.begin(), dir.end(), '/', '-');
      fs::create_directories(home_ + "/.claude/projects/" + dir);
      a.transcript = home_ + "/.claude/projects/" + dir + "/session-" + std::to_string(n) + ".jsonl";
      write_file(a.transcript, user_line("start task " + std::to_string(n)), false);
    }
    // The command line names this run's tag and no agent, so only our korvo counts it.
    const std::string argv0 = "soakagent-" + tag_ + (a.codex ? "-x" : "-c");
    const pid_t pid = ::fork();
    if (pid < 0) die("fork failed");
    if (pid == 0) {
      if (::chdir(a.cwd.c_str()) != 0) _exit(127);
      ::setpgid(0, 0);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl("/bin/sleep", argv0.c_str(), "100000", static_cast<char*>(nullptr));
      _exit(127);
    }
    a.pid = pid;
    return a;
  }

  void stop(Agent& a) {
    if (a.pid > 0) ::kill(a.pid, SIGKILL);
    a.pid = 0;
  }

  void reap() {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }

  // What a session file starts with: Codex names the working directory there.
  std::string first_line(const Agent& a) {
    if (!a.codex) return user_line("start task");
    return "{\"timestamp\":\"" + iso_now() +
           "\",\"type\":\"session_meta\",\"payload\":{\"id\":\"s\",\"cwd\":\"" + a.cwd +
           "\",\"originator\":\"codex_cli_rs\"}}\n";
  }

  std::string user_line(const std::string& text) {
    return "{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"" + text +
           "\"},\"timestamp\":\"" + iso_now() + "\"}\n";
  }

  std::string claude_lines(Agent& a) {
    const int m = ++a.messages;
    const std::string id = "msg_" + std::to_string(a.pid) + "_" + std::to_string(m);
    const std::string tool = "toolu_" + std::to_string(a.pid) + "_" + std::to_string(m);
    auto assistant = [&](const std::string& content, int output) {
      return "{\"type\":\"assistant\",\"timestamp\":\"" + iso_now() +
             "\",\"message\":{\"id\":\"" + id +
             "\",\"model\":\"claude-sonnet-4-5-20250929\",\"role\":\"assistant\",\"content\":[" +
             content + "],\"usage\":{\"input_tokens\":12,\"cache_read_input_tokens\":" +
             std::to_string(1000 + m) + ",\"cache_creation_input_tokens\":40,\"output_tokens\":" +
             std::to_string(output) + "}}}\n";
    };
    std::string out = assistant("{\"type\":\"text\",\"text\":\"step " + std::to_string(m) + "\"}", 5);
    const bool task = m % 7 == 0;
    out += assistant("{\"type\":\"tool_use\",\"id\":\"" + tool + "\",\"name\":\"" +
                         (task ? "Task" : "Bash") +
                         "\",\"input\":{\"command\":\"make test\",\"description\":\"scan\"}}",
                     50 + m % 100);
    if (m % 3 != 0) {
      out += "{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":[{\"type\":\"tool_result\","
             "\"tool_use_id\":\"" + tool + "\",\"content\":\"ok\"}]},\"timestamp\":\"" + iso_now() + "\"}\n";
    }
    return out;
  }

  std::string codex_lines(Agent& a) {
    const int m = ++a.messages;
    auto line = [&](const std::string& type, const std::string& payload) {
      return "{\"timestamp\":\"" + iso_now() + "\",\"type\":\"" + type + "\",\"payload\":" + payload + "}\n";
    };
    return line("response_item", "{\"type\":\"function_call\",\"name\":\"shell\",\"arguments\":\"{}\",\"call_id\":\"c" +
                                     std::to_string(m) + "\"}") +
           line("event_msg", "{\"type\":\"token_count\",\"info\":{\"total_token_usage\":{\"input_tokens\":" +
                                 std::to_string(1000 * m) + ",\"cached_input_tokens\":0,\"output_tokens\":" +
                                 std::to_string(100 * m) + "},\"last_token_usage\":{\"input_tokens\":900," +
                                 "\"output_tokens\":10}}}");
  }

  std::string more_lines(Agent& a) { return a.codex ? codex_lines(a) : claude_lines(a); }

  void grow(Agent& a) { write_file(a.transcript, more_lines(a), true); }

  // Emptied and written again in place: same inode, new content.
  void truncate(Agent& a) {
    a.messages = 0;
    write_file(a.transcript, first_line(a) + more_lines(a), false);
  }

  // A new file put in place (a new inode under the same name).
  void replace(Agent& a) {
    a.messages = 0;
    const std::string tmp = a.transcript + ".tmp";
    write_file(tmp, first_line(a) + more_lines(a), false);
    std::rename(tmp.c_str(), a.transcript.c_str());
  }

  void remove(Agent& a) {
    std::remove(a.transcript.c_str());
    a.messages = 0;
  }

  std::string root_, tag_, home_;
  std::mt19937 rng_;
  std::vector<Agent> agents_;
  double restart_chance_;
  int next_ = 0;
  uint64_t restarts_ = 0;
};

// ------------------------------------------------------------------ snapshot checks

// What is wrong with one NDJSON snapshot, or "" when it is consistent.
std::string inconsistency(simdjson::dom::element s) {
  using namespace simdjson;
  dom::element g;
  dom::array agents, projects, sessions;
  if (s["aggregates"].get(g) || s["agents"].get(agents) || s["projects"].get(projects) ||
      s["sessions"]["sessions"].get(sessions))
    return "missing member";
  auto u64 = [](dom::element e, const char* k) {
    uint64_t v = 0;
    if (e[k].get(v)) v = ~0ull;
    return v;
  };
  auto dbl = [](dom::element e, const char* k) {
    double v = 0;
    if (e[k].get(v)) v = std::nan("");
    return v;
  };
  auto sat_add = [](uint64_t a, uint64_t b) { return a + b < a ? ~0ull : a + b; };
  uint64_t n = 0, busy = 0, rss = 0, sub = 0, tin = 0, tout = 0;
  double cpu = 0, cost = 0;
  std::set<uint64_t> pids;
  std::map<std::string, uint64_t> per_project;
  for (dom::element a : agents) {
    ++n;
    std::string_view status, project;
    if (a["status"].get(status) || a["project"].get(project)) return "agent without status or project";
    if (status == "busy" || status == "spawning") ++busy;
    rss = sat_add(rss, u64(a, "rss"));
    sub += u64(a, "subagents");
    tin = sat_add(tin, u64(a, "tokens_input"));
    tout = sat_add(tout, u64(a, "tokens_output"));
    cpu += dbl(a, "cpu");
    cost += dbl(a, "cost_usd");
    pids.insert(u64(a, "pid"));
    ++per_project[std::string(project)];
  }
  auto near = [](double a, double b) { return std::fabs(a - b) <= 1e-6 * std::max(1.0, std::fabs(b)); };
  if (u64(g, "active") != n) return "aggregate active is not the number of agents";
  if (u64(g, "busy") != busy) return "aggregate busy is not the busy and spawning agents";
  if (u64(g, "mem_bytes") != rss) return "aggregate memory is not the sum of rss";
  if (static_cast<uint32_t>(u64(g, "subagents")) != static_cast<uint32_t>(sub))
    return "aggregate subagents is not their sum";
  if (u64(g, "tokens_input") != tin || u64(g, "tokens_output") != tout ||
      u64(g, "tokens_total") != sat_add(tin, tout))
    return "aggregate tokens are not the sums";
  if (!near(dbl(g, "cpu"), cpu)) return "aggregate cpu is not the sum";
  if (!near(dbl(g, "cost_usd"), cost)) return "aggregate cost is not the sum";
  uint64_t project_agents = 0, project_count = 0;
  for (dom::element p : projects) {
    ++project_count;
    std::string_view name;
    if (p["project"].get(name)) return "project without a name";
    auto it = per_project.find(std::string(name));
    if (it == per_project.end()) return "project without agents";
    if (it->second != u64(p, "agents")) return "project agent count differs";
    project_agents += u64(p, "agents");
  }
  if (project_count != per_project.size() || u64(g, "project_count") != project_count)
    return "projects do not cover the agents once each";
  if (project_agents != n) return "project agent counts do not add up";
  uint64_t waiting = 0, completed = 0;
  for (dom::element ss : sessions) {
    std::string_view status;
    if (!ss["status"].get(status)) {
      waiting += status == "waiting";
      completed += status == "completed";
    }
    uint64_t live = 0;
    if (!ss["live_pid"].get(live) && !pids.count(live)) return "tied session of a pid that is not an agent";
  }
  if (u64(s["sessions"], "waiting") != waiting || u64(s["sessions"], "completed") != completed)
    return "session counts differ from the sessions";
  if (u64(g, "waiting") != waiting || u64(g, "completed") != completed)
    return "aggregate waiting or completed differ from the sessions";
  return "";
}

// What is wrong with one frame of the screen, or "" when it is consistent: the header's count
// of live agents and the memory panel's count of the agents it sums are read from the same
// snapshot, so they must agree (a frame without one of them is not judged). Only the header
// line is searched for the first: group lines in the table count agents per project.
std::string screen_inconsistency(const std::string& frame) {
  static const std::regex agents(R"( (\d+) agents )"), across(R"(across (\d+) agents?)");
  const size_t first = frame.find('\n');
  const size_t second = first == std::string::npos ? std::string::npos : frame.find('\n', first + 1);
  const std::string header =
      first == std::string::npos ? std::string() : frame.substr(first + 1, second - first - 1);
  std::smatch a, b;
  if (!std::regex_search(header, a, agents) || !std::regex_search(frame, b, across)) return "";
  if (a[1] == b[1]) return "";
  return "header shows " + a[1].str() + " agents, the memory panel " + b[1].str();
}

// ------------------------------------------------------------------ korvo processes

// korvo with its standard output on a pipe we read.
struct Stream {
  pid_t pid = 0;
  FILE* out = nullptr;
};

Stream start_stream(const Options& o, const std::vector<std::string>& args, const std::string& home) {
  int fds[2];
  if (::pipe(fds) != 0) die("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("KORVO_EXTRA_HOMES");
    ::unsetenv("CLAUDE_CONFIG_DIR");
    ::unsetenv("CODEX_HOME");
    std::vector<char*> argv = {const_cast<char*>(o.korvo.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(o.korvo.c_str(), argv.data());
    _exit(127);
  }
  ::close(fds[1]);
  return {pid, ::fdopen(fds[0], "r")};
}

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string run_capture(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

struct Memory {
  uint64_t start = 0, warm = 0, end = 0, peak = 0;
  void sample(uint64_t kib, bool warmed) {
    if (kib == 0) return;
    if (start == 0) start = kib;
    if (warmed && warm == 0) warm = kib;
    end = kib;
    peak = std::max(peak, kib);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse_options(argc, argv);
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGINT, request_stop);
  ::signal(SIGTERM, request_stop);
  char tmpl[] = "/tmp/korvo-soak-XXXXXX";
  if (!::mkdtemp(tmpl)) die("cannot create a temporary directory");
  const std::string root = tmpl;
  const std::string tag = root.substr(root.rfind('-') + 1);
  std::vector<std::string> matchers = {"-m", "claude=^soakagent-" + tag + "-c ", "-m",
                                       "codex=^soakagent-" + tag + "-x "};
  const std::string interval = std::to_string(o.interval);
  const auto run_for = std::chrono::duration<double>(o.minutes * 60.0);
  const auto warm_up = std::min(std::chrono::duration<double>(120.0), run_for / 5);

  std::printf("soak: %d agents, %.1f min, korvo %s, work in %s\n", o.agents, o.minutes,
              o.korvo.c_str(), root.c_str());
  std::fflush(stdout);
  int status = 0;
  {
    Workload work(root, tag, o.agents, o.restarts_per_minute, 20261213);
    const size_t files_at_start = work.session_files();

    std::vector<std::string> json_args = {"--no-config", "--json", "-n", "4294967295", "-i", interval};
    json_args.insert(json_args.end(), matchers.begin(), matchers.end());
    Stream json = start_stream(o, json_args, work.home());

    // The screen in tmux on a private server, when this build has a screen.
    const std::string tmux = "tmux -L korvo-soak-" + tag;
    std::string screen_cmd = "env HOME=" + shell_quote(work.home()) + " " + shell_quote(o.korvo) +
                             " --no-config -i " + interval;
    for (const auto& m : matchers) screen_cmd += " " + shell_quote(m);
    run_capture(tmux + " new-session -d -x 200 -y 50 " + shell_quote(screen_cmd + "; sleep 1000000") +
                " 2>&1");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::string pane_pid = run_capture(tmux + " list-panes -F '#{pane_pid}' 2>/dev/null");
    pid_t screen_pid = 0;
    if (!pane_pid.empty()) {
      const std::string child = run_capture("pgrep -P " + pane_pid + " -x korvo");
      if (!child.empty()) screen_pid = static_cast<pid_t>(std::stol(child));
    }
    const std::string screen_note =
        screen_pid ? "" : run_capture(tmux + " capture-pane -p 2>/dev/null | grep -m1 korvo");

    // Snapshots arrive on a reader thread; the main thread drives the workload and samples
    // memory.
    std::atomic<uint64_t> snapshots{0}, inconsistent{0}, last_agents{0}, last_tied{0};
    std::string first_problem;
    std::mutex problem_mu;
    std::thread reader([&] {
      simdjson::dom::parser parser;
      char* line = nullptr;
      size_t cap = 0;
      ssize_t len;
      while ((len = ::getline(&line, &cap, json.out)) > 0) {
        simdjson::dom::element doc;
        std::string problem;
        if (parser.parse(line, static_cast<size_t>(len)).get(doc)) problem = "line is not JSON";
        else problem = inconsistency(doc);
        ++snapshots;
        if (problem.empty()) {
          simdjson::dom::array agents, sessions;
          if (!doc["agents"].get(agents)) last_agents = agents.size();
          uint64_t tied = 0;
          if (!doc["sessions"]["sessions"].get(sessions))
            for (auto ss : sessions) tied += ss["live_pid"].is_uint64() || ss["live_pid"].is_int64();
          last_tied = tied;
        }
        if (!problem.empty()) {
          ++inconsistent;
          std::lock_guard lock(problem_mu);
          if (first_problem.empty()) first_problem = problem;
        }
      }
      std::free(line);
    });

    Memory json_mem, screen_mem;
    uint64_t frames = 0, bad_frames = 0;
    std::string first_bad_frame;
    const auto t0 = Clock::now();
    auto next_sample = t0, next_frame = t0;
    while (Clock::now() - t0 < run_for && !stop_requested) {
      work.step();
      if (screen_pid && Clock::now() >= next_frame) {
        const std::string frame = run_capture(tmux + " capture-pane -p 2>/dev/null");
        const std::string problem = screen_inconsistency(frame);
        ++frames;
        if (!problem.empty() && bad_frames++ == 0) first_bad_frame = problem + "\n" + frame;
        next_frame += std::chrono::seconds(2);
      }
      if (Clock::now() >= next_sample) {
        const bool warmed = Clock::now() - t0 >= warm_up;
        json_mem.sample(rss_kib(json.pid), warmed);
        if (screen_pid) screen_mem.sample(rss_kib(screen_pid), warmed);
        const double min = std::chrono::duration<double>(Clock::now() - t0).count() / 60.0;
        std::printf("soak: %5.1f min  snapshots %6llu  inconsistent %llu  agents %3llu  tied %3llu  json rss %6llu KiB%s\n",
                    min, static_cast<unsigned long long>(snapshots.load()),
                    static_cast<unsigned long long>(inconsistent.load()),
                    static_cast<unsigned long long>(last_agents.load()),
                    static_cast<unsigned long long>(last_tied.load()),
                    static_cast<unsigned long long>(rss_kib(json.pid)),
                    screen_pid ? ("  screen rss " + std::to_string(rss_kib(screen_pid)) + " KiB").c_str() : "");
        std::fflush(stdout);
        next_sample += std::chrono::seconds(10);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1000 / Workload::kStepsPerSecond));
    }
    const bool json_alive = ::kill(json.pid, 0) == 0 && rss_kib(json.pid) > 0;
    ::kill(json.pid, SIGTERM);
    reader.join();
    int wstatus = 0;
    ::waitpid(json.pid, &wstatus, 0);
    std::fclose(json.out);
    const bool screen_alive = screen_pid && rss_kib(screen_pid) > 0;
    run_capture(tmux + " kill-server 2>/dev/null");

    auto mib = [](uint64_t kib) { return static_cast<double>(kib) / 1024.0; };
    const double ran = std::chrono::duration<double>(Clock::now() - t0).count() / 60.0;
    std::printf("\nsoak result (%.1f min, %d agents, %llu agent restarts, session files %zu at the "
                "start and %zu at the end)\n",
                ran, o.agents, static_cast<unsigned long long>(work.restarts()), files_at_start,
                work.session_files());
    std::printf("  json stream: %llu snapshots, %llu inconsistent%s%s\n",
                static_cast<unsigned long long>(snapshots.load()),
                static_cast<unsigned long long>(inconsistent.load()),
                first_problem.empty() ? "" : " - first: ", first_problem.c_str());
    std::printf("  json rss: start %.1f MiB, after warm-up %.1f MiB, end %.1f MiB, peak %.1f MiB%s\n",
                mib(json_mem.start), mib(json_mem.warm), mib(json_mem.end), mib(json_mem.peak),
                json_alive ? "" : " (korvo ended early)");
    if (screen_pid) {
      std::printf("  screen: %llu frames, %llu inconsistent%s%s\n", static_cast<unsigned long long>(frames),
                  static_cast<unsigned long long>(bad_frames), first_bad_frame.empty() ? "" : " - first: ",
                  first_bad_frame.c_str());
      std::printf("  screen rss: start %.1f MiB, after warm-up %.1f MiB, end %.1f MiB, peak %.1f MiB%s\n",
                  mib(screen_mem.start), mib(screen_mem.warm), mib(screen_mem.end), mib(screen_mem.peak),
                  screen_alive ? "" : " (korvo ended early)");
    } else {
      std::printf("  screen: not run (%s)\n", screen_note.empty() ? "no korvo in the tmux pane" : screen_note.c_str());
    }
    if (inconsistent.load() != 0 || bad_frames != 0 || snapshots.load() == 0 || !json_alive ||
        (screen_pid && !screen_alive))
      status = 1;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return status;
}
