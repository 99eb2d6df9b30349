// Status rule and agent/project ordering.
#include "model/ordering.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace korvo {
namespace {

TEST(StatusRule, SessionStatusThenCpuOverrides) {
  using S = AgentStatus;
  struct Case {
    std::optional<S> session;
    double cpu;
    S want;
  } cases[] = {
      {std::nullopt, 2.9, S::idle},   {std::nullopt, 3.0, S::active},
      {std::nullopt, 10.0, S::busy},  {S::completed, 12.0, S::busy},
      {S::spawning, 5.0, S::spawning}, {S::stale, 3.0, S::active},
      {S::stale, 2.99, S::stale},     {S::waiting, 9.9, S::waiting},
      {S::completed, 3.5, S::completed}, {S::idle, 0.0, S::idle},
  };
  for (const auto& c : cases) {
    // An absent session prints as "none", so a failing row can be told apart from one with a real
    // status.
    EXPECT_EQ(apply_status_rule(c.session, c.cpu), c.want)
        << "session=" << (c.session ? status_text(*c.session) : "none") << " cpu=" << c.cpu;
  }
}

// Builds a record with only the fields the ordering compares; everything else keeps its default.
AgentRecord agent(uint32_t pid, AgentStatus st, std::string project, double cpu, uint64_t rss) {
  AgentRecord r;
  r.pid = pid;
  r.status = st;
  r.project = std::move(project);
  r.cpu = cpu;
  r.rss = rss;
  return r;
}

// Expected order traced: busy pid 4 comes first and stale pid 3 last. Idle rows go by project,
// then CPU high to low (6 at 5.0 before 7), then RSS high to low (7 at 20 before 8 at 10), then
// pid ascending (8 before 9).
TEST(AgentOrder, StatusProjectCpuRssPid) {
  using S = AgentStatus;
  std::vector<AgentRecord> v = {
      agent(9, S::idle, "b", 1.0, 10),      agent(8, S::idle, "b", 1.0, 10),
      agent(7, S::idle, "b", 1.0, 20),      agent(6, S::idle, "b", 5.0, 1),
      agent(5, S::idle, "a", 0.0, 0),       agent(4, S::busy, "z", 0.0, 0),
      agent(3, S::stale, "a", 99.0, 99),    agent(2, S::idle, "\xc3\xa9t\xc3\xa9", 0.0, 0),
      agent(1, S::idle, "Zeta", 0.0, 0),
  };
  // The sort is stable, yet 9 precedes 8 in the input and must come out after it, so the pid
  // tie-break has to come from agent_order itself.
  std::stable_sort(v.begin(), v.end(), agent_order);
  std::vector<uint32_t> pids;
  for (const auto& a : v) pids.push_back(a.pid);
  // Byte-wise project order puts "Zeta" before "a" and the UTF-8 "été" after "b".
  EXPECT_EQ(pids, (std::vector<uint32_t>{4, 1, 5, 6, 7, 8, 9, 2, 3}));
}

// Every summary gets five idle agents, and busy is set only when non-zero, so idle counts can
// never decide the order.
ProjectSummary project(std::string name, uint32_t busy, double cpu) {
  ProjectSummary p;
  p.project = std::move(name);
  p.cpu = cpu;
  if (busy) p.statuses["busy"] = busy;
  p.statuses["idle"] = 5;  // other statuses never count
  return p;
}

TEST(ProjectOrder, BusyCountThenCpuThenName) {
  std::vector<ProjectSummary> v = {project("c", 0, 50.0), project("b", 1, 1.0),
                                   project("a", 1, 1.0), project("d", 2, 0.0),
                                   project("e", 0, 60.0)};
  std::stable_sort(v.begin(), v.end(), project_order);
  std::vector<std::string> names;
  for (const auto& p : v) names.push_back(p.project);
  EXPECT_EQ(names, (std::vector<std::string>{"d", "a", "b", "e", "c"}));
}

}  // namespace
}  // namespace korvo
