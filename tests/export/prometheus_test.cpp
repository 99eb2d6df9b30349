// The Prometheus export: the text read back by a strict reader of the format, label escaping,
// the project cap, counters that never drop during a run, and the atomic file replacement.
#include "export/prometheus.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "support/prom_text.hpp"
#include "util/version.hpp"
#include "support/test_support.hpp"

namespace korvo {
namespace {

using test::PromFamily;
using test::PromReader;

// Builds an agent record with only pid, status and project set; every other field keeps its
// default, which the attention counts below rely on.
AgentRecord agent(uint32_t pid, AgentStatus st, const std::string& project) {
  AgentRecord a;
  a.pid = pid;
  a.status = st;
  a.project = project;
  return a;
}

// Builds a session whose cache-read count is always twice its input and whose cache-write count is
// fixed at 3, so the totals can be checked by hand: inputs 100, 5 and 0 give 210 cache-read tokens
// and 3 × 3 = 9 cache-write tokens.
SessionSummary session(const std::string& file, const std::string& project, AgentStatus st,
                       uint64_t in, uint64_t out, double cost) {
  SessionSummary s;
  s.id = file;
  s.file = "/h/" + file + ".jsonl";
  s.project_short = project;
  s.status = st;
  s.tokens_input = in;
  s.tokens_output = out;
  s.tokens_cache_read = 2 * in;
  s.tokens_cache_write = 3;
  s.cost_usd = cost;
  return s;
}

ProjectSummary project(const std::string& name, uint32_t agents) {
  ProjectSummary p;
  p.project = name;
  p.agents = agents;
  return p;
}

// Updates the ledger before rendering, because the counter families are read from the ledger
// rather than straight from the snapshot; rendering first would show the previous pass.
std::vector<PromFamily> export_of(const Snapshot& s, PromLedger& ledger) {
  ledger.update(s);
  return PromReader::parse(prometheus_text(s, ledger));
}

// Checks that every family appears, in a fixed order, with HELP and TYPE lines, and that label
// sets with no members still get zero samples.
TEST(Prometheus, EveryFamilyWithHelpTypeAndZeros) {
  Snapshot s;
  s.agents = {agent(1, AgentStatus::busy, "web"), agent(2, AgentStatus::busy, "web"),
              agent(3, AgentStatus::idle, "api")};
  // Only agent 2 asks for approval, so the two agents left at their default attention count under
  // none.
  s.agents[1].attention = Attention::approval;
  s.aggregates.active = 3;
  s.aggregates.cpu = 12.5;
  s.aggregates.mem_bytes = 3u << 20;
  s.aggregates.subagents = 2;
  s.projects = {project("web", 2), project("api", 1)};
  s.sessions.sessions = {session("a", "web", AgentStatus::busy, 100, 10, 1.25),
                         session("b", "api", AgentStatus::completed, 5, 1, 0.5),
                         session("c", "api", AgentStatus::waiting, 0, 0, 0)};
  PromLedger ledger;
  auto fs = export_of(s, ledger);

  std::vector<std::pair<std::string, std::string>> names;
  for (const auto& f : fs) names.emplace_back(f.name, f.type);
  // The order matters: the expected list is compared as a whole, so a reordered or renamed family
  // fails here.
  EXPECT_EQ(names, (std::vector<std::pair<std::string, std::string>>{
                       {"korvo_agents", "gauge"},
                       {"korvo_agents_by_status", "gauge"},
                       {"korvo_agents_by_attention", "gauge"},
                       {"korvo_cpu_percent", "gauge"},
                       {"korvo_memory_bytes", "gauge"},
                       {"korvo_tokens_total", "counter"},
                       {"korvo_cost_dollars_total", "counter"},
                       {"korvo_sessions", "gauge"},
                       {"korvo_subagents", "gauge"},
                       {"korvo_project_cost_dollars_total", "counter"},
                       {"korvo_project_agents", "gauge"},
                       {"korvo_build_info", "gauge"}}));
  for (const auto& f : fs) EXPECT_FALSE(f.help.empty()) << f.name;

  EXPECT_EQ(PromReader::family(fs, "korvo_agents").samples.at(0).value, 3);
  const PromFamily& by_status = PromReader::family(fs, "korvo_agents_by_status");
  // Seven statuses appear even though only busy and idle are in use, so an unused status reads as
  // 0 rather than being absent.
  ASSERT_EQ(by_status.samples.size(), 7u);  // zeros included
  EXPECT_EQ(by_status.at("status", "busy"), 2);
  EXPECT_EQ(by_status.at("status", "idle"), 1);
  EXPECT_EQ(by_status.at("status", "stale"), 0);
  const PromFamily& by_attention = PromReader::family(fs, "korvo_agents_by_attention");
  ASSERT_EQ(by_attention.samples.size(), 5u);  // every kind, zeros included
  EXPECT_EQ(by_attention.at("attention", "approval"), 1);
  EXPECT_EQ(by_attention.at("attention", "none"), 2);
  EXPECT_EQ(by_attention.at("attention", "your_turn"), 0);
  const PromFamily& sessions = PromReader::family(fs, "korvo_sessions");
  ASSERT_EQ(sessions.samples.size(), 7u);
  EXPECT_EQ(sessions.at("status", "completed"), 1);
  EXPECT_EQ(sessions.at("status", "waiting"), 1);
  EXPECT_EQ(sessions.at("status", "spawning"), 0);

  EXPECT_EQ(PromReader::family(fs, "korvo_cpu_percent").samples.at(0).value, 12.5);
  EXPECT_EQ(PromReader::family(fs, "korvo_memory_bytes").samples.at(0).value, 3u << 20);
  EXPECT_EQ(PromReader::family(fs, "korvo_subagents").samples.at(0).value, 2);
  const PromFamily& tokens = PromReader::family(fs, "korvo_tokens_total");
  // Token counters are sums over sessions: input 100 + 5 + 0 = 105 and output 10 + 1 + 0 = 11.
  EXPECT_EQ(tokens.at("kind", "input"), 105);
  EXPECT_EQ(tokens.at("kind", "output"), 11);
  EXPECT_EQ(tokens.at("kind", "cache_read"), 210);
  EXPECT_EQ(tokens.at("kind", "cache_write"), 9);
  // Cost is summed the same way: 1.25 + 0.5 + 0 = 1.75.
  EXPECT_DOUBLE_EQ(PromReader::family(fs, "korvo_cost_dollars_total").samples.at(0).value, 1.75);

  const PromFamily& pcost = PromReader::family(fs, "korvo_project_cost_dollars_total");
  // Two project rows, one per project name, with each project's session costs summed.
  EXPECT_EQ(pcost.samples.size(), 2u);
  EXPECT_EQ(pcost.at("project", "web"), 1.25);
  EXPECT_EQ(pcost.at("project", "api"), 0.5);
  EXPECT_EQ(PromReader::family(fs, "korvo_project_agents").at("project", "web"), 2);
  EXPECT_EQ(PromReader::family(fs, "korvo_build_info").at("version", std::string(kVersion)), 1);

  // No pid or path ever becomes a label.
  for (const auto& f : fs)
    for (const auto& smp : f.samples)
      for (const auto& [k, v] : smp.labels) {
        // Labels are limited to these five keys; together with the slash check below, this keeps
        // pids and file paths out of label values.
        EXPECT_TRUE(k == "status" || k == "attention" || k == "kind" || k == "project" || k == "version") << k;
        EXPECT_EQ(v.find('/'), std::string::npos) << v;
      }

  // An empty pass still writes every family, with zeros.
  PromLedger empty;
  // A default snapshot yields the same number of families as the full one, since neither has plan
  // or Claude-block data.
  auto none = export_of(Snapshot{}, empty);
  EXPECT_EQ(none.size(), fs.size());
  EXPECT_EQ(PromReader::family(none, "korvo_agents_by_status").samples.size(), 7u);
}

TEST(Prometheus, PlanWindowsAndTheClaudeBlockWhenKnown) {
  Snapshot s;
  // The first window is 37 used, read back as a ratio of 0.37, and the exporter labels the 300 and
  // 10080 windows as 5h and week.
  s.sessions.plan.codex = CodexPlan{PlanWindow{37, 300, 1}, PlanWindow{11, 10080, std::nullopt}, 1};
  s.sessions.plan.claude_block = ClaudeBlock{0, 1, 1'200'000, 4.1, 320'000, 2.0, 1'500'000, 6.8};
  PromLedger ledger;
  auto fs = export_of(s, ledger);
  const PromFamily& windows = PromReader::family(fs, "korvo_plan_window_used_ratio");
  EXPECT_EQ(windows.type, "gauge");
  ASSERT_EQ(windows.samples.size(), 2u);
  using Labels = std::vector<std::pair<std::string, std::string>>;
  // Labels are compared in order, agent before window.
  EXPECT_EQ(windows.samples[0].labels, (Labels{{"agent", "codex"}, {"window", "5h"}}));
  EXPECT_DOUBLE_EQ(windows.samples[0].value, 0.37);
  EXPECT_EQ(windows.samples[1].labels, (Labels{{"agent", "codex"}, {"window", "week"}}));
  EXPECT_DOUBLE_EQ(windows.samples[1].value, 0.11);
  EXPECT_DOUBLE_EQ(PromReader::family(fs, "korvo_claude_block_cost_dollars").samples.at(0).value, 4.1);
  EXPECT_EQ(PromReader::family(fs, "korvo_claude_block_tokens").samples.at(0).value, 1'200'000);
  EXPECT_DOUBLE_EQ(PromReader::family(fs, "korvo_claude_block_projected_cost_dollars").samples.at(0).value, 6.8);

  // Unknown: not written at all, rather than a made-up zero.
  PromLedger empty;
  for (const auto& f : export_of(Snapshot{}, empty)) {
    EXPECT_FALSE(f.name.starts_with("korvo_plan_")) << f.name;
    EXPECT_FALSE(f.name.starts_with("korvo_claude_block")) << f.name;
  }
}

TEST(Prometheus, LabelValuesAreEscaped) {
  EXPECT_EQ(prom_label_value("a\"b\\c\nd"), "a\\\"b\\\\c\\nd");
  EXPECT_EQ(prom_label_value("plain ü"), "plain ü");
  // An invalid UTF-8 byte is replaced by the UTF-8 encoding of U+FFFD.
  EXPECT_EQ(prom_label_value("bad\xff"), "bad\xEF\xBF\xBD");

  // This name holds every character that could end a label value or a label set early, so the
  // strict reader only parses it back if the escaping is complete.
  const std::string nasty = "q\"uo\\te\nd}{,=";
  Snapshot s;
  s.agents = {agent(1, AgentStatus::busy, nasty)};
  s.projects = {project(nasty, 1)};
  s.sessions.sessions = {session("x", nasty, AgentStatus::busy, 1, 1, 2.0)};
  PromLedger ledger;
  auto fs = export_of(s, ledger);  // the strict reader takes it back
  EXPECT_EQ(PromReader::family(fs, "korvo_project_agents").at("project", nasty), 1);
  EXPECT_EQ(PromReader::family(fs, "korvo_project_cost_dollars_total").at("project", nasty), 2.0);
}

TEST(Prometheus, NoProjectCountsUnderUnknown) {
  Snapshot s;
  // An empty project name is folded into the existing unknown row, so agents add up to 2 + 1 = 3
  // and cost to 1.5 + 0.5 = 2.0 in a single sample.
  s.projects = {project("", 2), project("unknown", 1)};
  s.sessions.sessions = {session("a", "", AgentStatus::busy, 1, 1, 1.5),
                         session("b", "unknown", AgentStatus::idle, 1, 1, 0.5)};
  PromLedger ledger;
  // The comma operator runs the ledger update before rendering, and the raw text is kept to check
  // that no empty project label slips through.
  const std::string text = (ledger.update(s), prometheus_text(s, ledger));
  EXPECT_EQ(text.find("project=\"\""), std::string::npos) << text;
  auto fs = PromReader::parse(text);
  const PromFamily& agents = PromReader::family(fs, "korvo_project_agents");
  ASSERT_EQ(agents.samples.size(), 1u) << text;
  EXPECT_EQ(agents.at("project", "unknown"), 3);
  EXPECT_EQ(PromReader::family(fs, "korvo_project_cost_dollars_total").at("project", "unknown"), 2.0);
}

TEST(Prometheus, AtMostFiftyProjectsTheRestUnderOther) {
  Snapshot s;
  double total = 0;
  // Sixty projects cost 100 down to 41. The fifty most expensive (p0 to p49, at 100 down to 51)
  // keep their own rows, and p50 to p59 (50 down to 41) are summed into other.
  for (int i = 0; i < 60; ++i) {
    std::string name = "p" + std::to_string(i);
    s.projects.push_back(project(name, 1));
    s.sessions.sessions.push_back(session(name, name, AgentStatus::busy, 1, 1, 100.0 - i));
    total += 100.0 - i;
  }
  // A project that happens to be called "other" joins the summed row instead of repeating it.
  s.projects.push_back(project("other", 2));
  PromLedger ledger;
  auto fs = export_of(s, ledger);
  const PromFamily& cost = PromReader::family(fs, "korvo_project_cost_dollars_total");
  const PromFamily& agents = PromReader::family(fs, "korvo_project_agents");
  // Fifty kept rows plus the other row make 51 samples in both families.
  ASSERT_EQ(cost.samples.size(), 51u);
  ASSERT_EQ(agents.samples.size(), 51u);
  EXPECT_EQ(cost.at("project", "p0"), 100.0);    // the most expensive first
  EXPECT_EQ(cost.at("project", "p49"), 51.0);
  EXPECT_THROW(cost.at("project", "p50"), std::runtime_error);
  // The other row always comes last, after the named projects.
  EXPECT_EQ(cost.samples.back().labels[0].second, "other");
  EXPECT_DOUBLE_EQ(cost.at("project", "other"), 50 + 49 + 48 + 47 + 46 + 45 + 44 + 43 + 42 + 41);
  EXPECT_EQ(agents.at("project", "other"), 10 + 2);
  double sum = 0;
  for (const auto& smp : cost.samples) sum += smp.value;
  // Summing every row must give back the total of all sixty costs, which shows each project
  // counted exactly once.
  EXPECT_DOUBLE_EQ(sum, total);  // nothing lost, nothing counted twice

  // Fifty projects or fewer: no "other" row at all.
  Snapshot few;
  few.projects = {project("a", 1)};
  PromLedger l2;
  EXPECT_EQ(PromReader::family(export_of(few, l2), "korvo_project_agents").samples.size(), 1u);
}

// The ledger keeps a per-session high-water mark, so totals reflect the most seen for each session
// rather than the current list.
TEST(Prometheus, CountersNeverDropDuringARun) {
  PromLedger ledger;
  Snapshot s;
  s.sessions.sessions = {session("a", "web", AgentStatus::busy, 100, 10, 1.0),
                         session("b", "web", AgentStatus::busy, 50, 5, 2.0)};
  auto first = export_of(s, ledger);
  // The first pass gives 100 + 50 = 150 input tokens.
  EXPECT_EQ(PromReader::family(first, "korvo_tokens_total").at("kind", "input"), 150);

  // "a" grows, "b" leaves the list (older than a day, or its file went away), then a broken
  // read reports less for "a": the counters keep what was seen.
  s.sessions.sessions = {session("a", "web", AgentStatus::busy, 300, 30, 4.0)};
  auto second = export_of(s, ledger);
  // Session a rises to 300 and the remembered 50 from b still counts, giving 350. Cost becomes 4.0
  // + 2.0 = 6.0.
  EXPECT_EQ(PromReader::family(second, "korvo_tokens_total").at("kind", "input"), 350);
  EXPECT_DOUBLE_EQ(PromReader::family(second, "korvo_cost_dollars_total").samples[0].value, 6.0);
  // A lower token count and a NaN cost for a must leave every counter, including the per-project
  // one, where the previous pass left it.
  s.sessions.sessions = {session("a", "web", AgentStatus::busy, 1, 1, std::nan(""))};
  auto third = export_of(s, ledger);
  EXPECT_EQ(PromReader::family(third, "korvo_tokens_total").at("kind", "input"), 350);
  EXPECT_DOUBLE_EQ(PromReader::family(third, "korvo_cost_dollars_total").samples[0].value, 6.0);
  EXPECT_DOUBLE_EQ(PromReader::family(third, "korvo_project_cost_dollars_total").at("project", "web"),
                   6.0);

  // Past the cap the least recently listed sessions are folded, not forgotten.
  PromLedger big;
  Snapshot many;
  // Each pass lists one new session, so after kCap + 10 passes the ledger holds kCap entries.
  // Every session's 1 input token and 0.5 cost is still present in the totals.
  for (size_t i = 0; i < PromLedger::kCap + 10; ++i) {
    many.sessions.sessions = {session("s" + std::to_string(i), "p", AgentStatus::idle, 1, 0, 0.5)};
    big.update(many);
  }
  EXPECT_EQ(big.size(), PromLedger::kCap);
  EXPECT_EQ(big.total().input, PromLedger::kCap + 10);
  EXPECT_DOUBLE_EQ(big.cost_by_project().at("p"), 0.5 * (PromLedger::kCap + 10));
}

TEST(PromFile, ReplacesTheFileAndSaysWhyItCannot) {
  test::TempDir dir;
  const std::string path = dir.sub("korvo.prom");
  PromFile file(path);
  Snapshot s;
  s.aggregates.active = 4;
  // write returns nullopt on success and a message on failure.
  EXPECT_EQ(file.write(s), std::nullopt);
  auto fs = PromReader::parse(test::read_file(path));
  EXPECT_EQ(PromReader::family(fs, "korvo_agents").samples[0].value, 4);
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Group and other read bits must be set whatever the process umask is.
  EXPECT_EQ(st.st_mode & 0044, 0044u);  // node_exporter usually runs as another user
  // Only the file itself is left in the directory.
  size_t entries = 0;
  // Counting entries in the directory shows that no temporary file was left beside the metrics
  // file.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++entries;
  EXPECT_EQ(entries, 1u);

  PromFile missing(dir.sub("no/such/dir/korvo.prom"));
  // The message names the flag and the path, followed by the system error text.
  EXPECT_EQ(missing.write(s), "korvo: --prom-file " + dir.sub("no/such/dir/korvo.prom") +
                                  ": No such file or directory");
  // Each pass tries again (the directory may appear later).
  test::make_dirs(dir.sub("no/such/dir"));
  // A failure leaves no state that blocks later writes; once the directory exists, the same
  // PromFile succeeds.
  EXPECT_EQ(missing.write(s), std::nullopt);

  // A directory in the way: the rename fails and the temporary file is removed again.
  test::make_dirs(dir.sub("adir"));
  // The target path is a directory, so the final rename fails after the temporary file has been
  // written.
  auto err = replace_file_atomically(dir.sub("adir"), "x\n");
  ASSERT_TRUE(err);
  entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++entries;
  // Three entries means the temporary file was removed after the failed rename.
  EXPECT_EQ(entries, 3u);  // korvo.prom, no/ and adir/: no temporary file
}

TEST(PromFile, NothingPlantedInASharedDirectoryIsOpened) {
  // A directory anyone may write to, and two things another user could leave in it under
  // the temporary name a writer might pick: a FIFO (a writer opening it would block for
  // good) and a world-writable file of theirs (renamed over the metrics file, it would be
  // theirs to append to).
  struct Plant {
    const char* name;
    std::function<void(const std::string&)> make;
  };
  const Plant plants[] = {
      {"fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); }},
      {"foreign 0666 file",
       [](const std::string& p) {
         test::write_file(p, "");
         ASSERT_EQ(chmod(p.c_str(), 0666), 0);
         // Only root can hand a file to another owner, so the foreign-owner part applies only when
         // running as root.
         if (geteuid() == 0) {
           ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
         }
       }},
  };
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.name);
    test::TempDir dir;
    // 01777 makes the directory world-writable with the sticky bit set, like a shared temporary
    // directory.
    ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
    const std::string path = dir.sub("korvo.prom");
    // The planted name is the path plus .tmp. plus this process's pid.
    const std::string planted = path + ".tmp." + std::to_string(getpid());
    plant.make(planted);
    // Should a writer open the FIFO, it must not hang the test: a reader is there.
    const int reader = open(planted.c_str(), O_RDONLY | O_NONBLOCK);

    // With umask 077 the file would come out 0600 unless its mode is set explicitly; the check
    // below expects 0644.
    const mode_t old_mask = umask(077);  // korvo's umask does not decide who may read
    PromFile file(path);
    Snapshot s;
    s.aggregates.active = 2;
    // The second write checks that a file left by the first write does not change the outcome.
    EXPECT_EQ(file.write(s), std::nullopt);
    EXPECT_EQ(file.write(s), std::nullopt);
    umask(old_mask);

    struct stat st{};
    // lstat rather than stat, so a symlink at the path would show up as not a regular file.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(PromReader::family(PromReader::parse(test::read_file(path)), "korvo_agents").samples[0].value, 2);
    // The planted thing is untouched and nothing else is left behind.
    ASSERT_EQ(lstat(planted.c_str(), &st), 0);
    if (reader >= 0) {
      char b;
      // Any byte readable from the planted FIFO would mean a writer opened it and wrote its text
      // there.
      EXPECT_LE(read(reader, &b, 1), 0) << "something was written into the FIFO";
      close(reader);
    } else {
      EXPECT_EQ(st.st_size, 0);
    }
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++entries;
    // Two entries: the metrics file and the untouched planted object.
    EXPECT_EQ(entries, 2u);
  }
}

TEST(PromFile, TheErrorNamesThePathCleanedForDisplay) {
  test::TempDir dir;
  // The directory name contains ESC and BEL control bytes and does not exist, so the write fails
  // and the message must contain the path with those bytes removed.
  PromFile file(dir.sub("\x1b]0;owned\x07/korvo.prom"));
  auto err = file.write(Snapshot{});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->find('\x1b'), std::string::npos) << *err;
  EXPECT_EQ(err->find('\x07'), std::string::npos) << *err;
  EXPECT_NE(err->find(": No such file or directory"), std::string::npos) << *err;
}

TEST(PromFile, ReadersNeverSeeAPartialFile) {
  test::TempDir dir;
  const std::string path = dir.sub("korvo.prom");
  Snapshot s;
  // Forty projects with names over 200 bytes make the file span several pages, so a non-atomic
  // write could be seen half done.
  for (int i = 0; i < 40; ++i) {  // a file of several pages
    std::string name(200, static_cast<char>('a' + i % 26));
    name += std::to_string(i);
    s.projects.push_back(project(name, 1));
  }
  PromFile file(path);
  ASSERT_EQ(file.write(s), std::nullopt);
  const std::string whole = test::read_file(path);

  std::atomic<bool> stop{false};
  // The writer always writes the same snapshot, so any read that differs from the first full copy
  // can only be a partial file.
  std::thread writer([&] {
    while (!stop) (void)file.write(s);
  });
  int reads = 0, torn = 0;
  for (; reads < 2000; ++reads)
    if (test::read_file(path) != whole) ++torn;
  stop = true;
  writer.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace korvo
