// The demo's transcripts. Each live session follows a short cycle that repeats with a new task:
// a prompt, tool calls and their results, and a final answer that ends the turn, so the
// screen shows every status within the first minute, and every kind of "needs you": a Bash
// call left waiting for approval, an ended turn, a usage limit with its reset time and a login
// that expired.
#include "demo/script.hpp"

#include <sys/stat.h>
#include <sys/time.h>

#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "util/format.hpp"

namespace korvo::demo {
namespace {

// Written as the model of every scripted assistant record. The usage-limit record in
// claude_pipeline uses "<synthetic>" instead.
constexpr const char* kClaudeModel = "claude-sonnet-4-5-20250929";

// Formats milliseconds since the epoch as UTC with a millisecond fraction and a Z suffix. For
// example, 1500 ms becomes "1970-01-01T00:00:01.500Z".
std::string rfc3339(uint64_t ms) {
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[48];
  // %03u keeps the fraction three digits wide, so 7 ms prints as ".007" rather than ".7".
  std::snprintf(out, sizeof out, "%s.%03uZ", buf, static_cast<unsigned>(ms % 1000));
  return out;
}

// Opens the file in append mode on every call, creating it if needed, and closes it when f goes
// out of scope. Each record is therefore on disk before the next tick.
void append(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::app | std::ios::binary);
  f << text;
}

// Sets both access and modification times to `ms`, so a back-dated session's file looks as old as
// its last record. For example, 1234 ms becomes 1 s and 234000 µs.
void set_mtime(const std::string& path, uint64_t ms) {
  timeval tv[2];
  for (auto& t : tv) {
    t.tv_sec = static_cast<time_t>(ms / 1000);
    t.tv_usec = static_cast<suseconds_t>(ms % 1000 * 1000);
  }
  ::utimes(path.c_str(), tv);
}

// create_directories also makes missing parents, and the overload used here throws on failure.
// Returning the path lets calls nest.
std::string make_dir(const std::string& path) {
  std::filesystem::create_directories(path);
  return path;
}

// Claude Code names a project's transcript folder after its working directory.
std::string claude_project_dir(const std::string& home, const std::string& cwd) {
  // Each '/' becomes '-', so "/tmp/x/work/webshop" gives the folder "-tmp-x-work-webshop".
  std::string enc = cwd;
  for (char& c : enc)
    if (c == '/') c = '-';
  return make_dir(home + "/.claude/projects/" + enc);
}

// Token counts for one assistant message, in the same order as the usage keys written by
// claude_assistant.
struct Usage {
  uint64_t input, output, cache_read, cache_write;
};

// One user-prompt line. json_string supplies the quotes, which is why cwd and the content are
// inserted without their own.
std::string claude_user(uint64_t ms, const std::string& cwd, const std::string& prompt) {
  return R"({"type":"user","timestamp":")" + rfc3339(ms) + R"(","cwd":)" + json_string(cwd) +
         R"(,"message":{"role":"user","content":)" + json_string(prompt) + "}}\n";
}

// `content` is one or more comma-joined blocks placed inside the content array. `stop` becomes
// stop_reason. `seq` keeps message ids distinct, and `sidechain` marks the sub-agent's lines.
std::string claude_assistant(uint64_t ms, uint64_t seq, const std::string& content,
                             const char* stop, Usage u, bool sidechain = false) {
  return R"({"type":"assistant",)" + std::string(sidechain ? R"("isSidechain":true,)" : "") +
         R"("timestamp":")" + rfc3339(ms) + R"(","message":{"id":"msg_demo)" +
         std::to_string(seq) + R"(","type":"message","role":"assistant","model":")" + kClaudeModel +
         R"(","content":[)" + content + R"(],"stop_reason":")" + stop +
         R"(","usage":{"input_tokens":)" + std::to_string(u.input) +
         R"(,"output_tokens":)" + std::to_string(u.output) +
         R"(,"cache_read_input_tokens":)" + std::to_string(u.cache_read) +
         R"(,"cache_creation_input_tokens":)" + std::to_string(u.cache_write) + "}}}\n";
}

std::string text_block(const std::string& text) {
  return R"({"type":"text","text":)" + json_string(text) + "}";
}

// `id` pairs this call with the tool_result that later names it. input_json is inserted as is, so
// it must already be valid JSON.
std::string tool_use(const std::string& id, const std::string& name, const std::string& input_json) {
  return R"({"type":"tool_use","id":")" + id + R"(","name":")" + name + R"(","input":)" +
         input_json + "}";
}

// A tool result travels as a user record whose tool_use_id repeats the call's id.
std::string claude_tool_result(uint64_t ms, const std::string& id, const std::string& text) {
  return R"({"type":"user","timestamp":")" + rfc3339(ms) +
         R"(","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":")" + id +
         R"(","content":)" + json_string(text) + "}]}}\n";
}

std::string file_input(const std::string& path) { return R"({"file_path":)" + json_string(path) + "}"; }

// One rollout line. `payload` is inserted raw and must be a JSON object.
std::string codex_item(uint64_t ms, const std::string& type, const std::string& payload) {
  return R"({"timestamp":")" + rfc3339(ms) + R"(","type":")" + type + R"(","payload":)" + payload +
         "}\n";
}

struct WebTask {
  const char* prompt;
  const char* read;
  const char* edit;
  const char* answer;
};
// Indexed by (t / 45) % 3, so the task changes every 45 ticks and wraps. For example, t = 100 is
// cycle 2, which gives the third task.
const WebTask kWebTasks[] = {
    {"add a checkout page that takes cards through Stripe", "src/cart/cart.ts",
     "src/pages/checkout.tsx", "The checkout page is in place and all 42 tests pass."},
    {"the cart total ignores discount codes, fix it", "src/cart/discounts.ts", "src/cart/total.ts",
     "Discounts are applied before tax now; added 3 tests, 45 pass."},
    {"make the product grid responsive on phones", "src/components/Grid.tsx",
     "src/components/Grid.module.css", "The grid collapses to two columns below 600px."},
};

struct PipelineTask {
  const char* prompt;
  const char* agent_task;
  const char* finding;
  const char* edit;
  const char* answer;
};
// Two tasks on a 40-tick cycle, so t = 85 is cycle 2 and picks the first task again.
const PipelineTask kPipelineTasks[] = {
    {"training is slow, find out why the data loader stalls", "profile the data loader",
     "70% of the time goes to JSON decoding in loader.py", "pipeline/loader.py",
     "Switched the loader to orjson and prefetching: epochs are 3.1x faster."},
    {"evaluate the new checkpoint against last week's", "compare checkpoint metrics",
     "accuracy +1.8 points, latency unchanged", "reports/eval.md",
     "Wrote the comparison to reports/eval.md: the new checkpoint wins."},
};

// Cycled every 30 ticks by codex_api.
const char* const kCodexPrompts[] = {"add rate limiting to the public API",
                                     "write integration tests for the orders endpoint",
                                     "replace the hand-written SQL in users.go with sqlc"};

// Cycled every 20 ticks by aider_docs.
const char* const kAiderPrompts[] = {"document the install steps for Windows",
                                     "fix the broken links in the FAQ",
                                     "add a section about configuration files",
                                     "shorten the README introduction"};

}  // namespace

// Sets up the demo home: project folders under work/, the four live agents with their argv0 and
// working directory, two earlier Claude sessions, and the first lines of the Codex rollout and the
// aider history. The order of agents_ matters: claude_webshop reads agents_[0].cwd and
// claude_pipeline reads agents_[1].cwd. The infra folder gets a transcript but no agent.
DemoWorld::DemoWorld(std::string home, uint64_t now_ms) : home_(std::move(home)), now_ms_(now_ms) {
  const std::string work = make_dir(home_ + "/work");
  const std::string webshop = make_dir(work + "/webshop");
  const std::string pipeline = make_dir(work + "/ml-pipeline");
  const std::string api = make_dir(work + "/api-server");
  const std::string docs = make_dir(work + "/docs-site");
  const std::string infra = make_dir(work + "/infra");
  agents_ = {{"claude", webshop}, {"claude", pipeline}, {"codex", api}, {"aider", docs}};

  // Sessions from earlier: one finished an hour ago, one stopped in the middle of a tool call
  // twenty minutes ago with nobody there to answer (no live process, so it waits).
  const std::string web_dir = claude_project_dir(home_, webshop);
  const std::string old = web_dir + "/0b9e3a52-demo-earlier.jsonl";
  // The finished session: a prompt an hour ago and an end_turn answer 40 seconds later.
  uint64_t t0 = now_ms - 3'600'000;
  append(old, claude_user(t0, webshop, "set up the project with Vite and TypeScript"));
  append(old, claude_assistant(t0 + 40'000, ++message_seq_,
                               text_block("The project is set up: `npm run dev` starts it."),
                               "end_turn", {2400, 900, 18000, 3000}));
  // Back-dates the file to its last record, so its age matches its content.
  set_mtime(old, t0 + 40'000);
  const std::string infra_file = claude_project_dir(home_, infra) + "/7c1d-demo-infra.jsonl";
  // Twenty minutes ago, a Bash call is left with no tool_result after it.
  uint64_t t1 = now_ms - 1'200'000;
  append(infra_file, claude_user(t1, infra, "upgrade the cluster to the new node pool"));
  append(infra_file, claude_assistant(t1 + 5'000, ++message_seq_,
                                      tool_use("toolu_infra1", "Bash",
                                               R"({"command":"terraform apply -auto-approve"})"),
                                      "tool_use", {1800, 300, 9000, 0}));
  set_mtime(infra_file, t1 + 5'000);

  // Only the paths are set here; each file is created by its first append during tick.
  webshop_file_ = web_dir + "/5f2a91c4-demo-webshop.jsonl";
  pipeline_file_ = claude_project_dir(home_, pipeline) + "/c3e8-demo-pipeline.jsonl";

  // The rollout goes into a YYYY/MM/DD folder named after the UTC date of now_ms.
  std::time_t secs = static_cast<std::time_t>(now_ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char day[16];
  std::strftime(day, sizeof day, "%Y/%m/%d", &tm);
  const std::string codex_dir = make_dir(home_ + "/.codex/sessions/" + day);
  codex_file_ = codex_dir + "/rollout-demo-0199a1b2.jsonl";
  // The session's metadata and turn context are written once, before any tick.
  append(codex_file_, codex_item(now_ms_, "session_meta", R"({"id":"0199a1b2-demo","cwd":)" +
                                                     json_string(api) + R"(,"originator":"codex_cli"})"));
  append(codex_file_, codex_item(now_ms_, "turn_context", R"({"cwd":)" + json_string(api) +
                                                     R"(,"model":"gpt-5-codex"})"));

  aider_file_ = docs + "/.aider.chat.history.md";
  // The first 19 characters of the timestamp are the date and time without the fraction or Z.
  append(aider_file_, "\n# aider chat started at " + rfc3339(now_ms).substr(0, 19) + "\n\n");
}

// `t` counts seconds: main passes 0, 1 and 2 at once, then one tick per second. Each script picks
// its step from t modulo its own cycle, so a t that is never passed writes nothing for that step.
void DemoWorld::tick(uint64_t t, uint64_t now_ms) {
  now_ms_ = now_ms;
  claude_webshop(t);
  claude_pipeline(t);
  codex_api(t);
  aider_docs(t);
}

void DemoWorld::claude_webshop(uint64_t t) {
  const WebTask& task = kWebTasks[(t / 45) % std::size(kWebTasks)];
  // The cycle number in the id keeps ids distinct across cycles. For example, t = 47 gives
  // "toolu_web1_" at step 2.
  const std::string id = "toolu_web" + std::to_string(t / 45) + "_";
  const std::string& f = webshop_file_;
  const std::string cwd = agents_[0].cwd;
  // Timeline per cycle: prompt at 0, Read at 2 with its result at 4, Edit at 6 with its result at
  // 9, Bash at 11 with its result at 21, and the answer at 23. Steps 24 to 44 write nothing, so
  // the ended turn stays on screen for about 21 seconds.
  switch (t % 45) {
    case 0: append(f, claude_user(now_ms_, cwd, task.prompt)); break;
    case 2:
      append(f, claude_assistant(now_ms_, ++message_seq_,
                                 text_block("Let me look at the current code first.") + "," +
                                     tool_use(id + "1", "Read", file_input(task.read)),
                                 "tool_use", {3, 180, 21000, 2400}));
      break;
    case 4: append(f, claude_tool_result(now_ms_, id + "1", "(file contents, 214 lines)")); break;
    case 6:
      append(f, claude_assistant(now_ms_, ++message_seq_, tool_use(id + "2", "Edit", file_input(task.edit)),
                                 "tool_use", {5, 950, 23500, 1800}));
      break;
    case 9: append(f, claude_tool_result(now_ms_, id + "2", "The file has been updated.")); break;
    case 11:
      // Nothing runs the call for ten seconds: a permission prompt waiting for its user.
      append(f, claude_assistant(now_ms_, ++message_seq_,
                                 tool_use(id + "3", "Bash", R"({"command":"npm test"})"), "tool_use",
                                 {4, 120, 25800, 900}));
      break;
    case 21: append(f, claude_tool_result(now_ms_, id + "3", "Tests: 42 passed, 42 total")); break;
    case 23:
      // The turn ends: the agent now waits for its user.
      append(f, claude_assistant(now_ms_, ++message_seq_, text_block(task.answer), "end_turn",
                                 {6, 260, 27100, 600}));
      break;
    default: break;
  }
}

void DemoWorld::claude_pipeline(uint64_t t) {
  const PipelineTask& task = kPipelineTasks[(t / 40) % std::size(kPipelineTasks)];
  const std::string id = "toolu_ml" + std::to_string(t / 40) + "_";
  const std::string& f = pipeline_file_;
  const std::string cwd = agents_[1].cwd;
  // Timeline per 40 ticks: prompt at 0, sub-agent call at 1, sub-agent lines at 3 to 21, its
  // result at 23, Edit at 25 with its result at 28, answer at 30, and the refused follow-up at 33.
  const uint64_t step = t % 40;
  if (step == 0) {
    append(f, claude_user(now_ms_, cwd, task.prompt));
  } else if (step == 1) {
    // A sub-agent: in flight until its result arrives.
    append(f, claude_assistant(now_ms_, ++message_seq_,
                               tool_use(id + "task", "Task",
                                        R"({"subagent_type":"Explore","description":)" +
                                            json_string(task.agent_task) + R"(,"prompt":"..."})"),
                               "tool_use", {8, 310, 14000, 5200}));
  } else if (step >= 3 && step <= 21 && step % 2 == 1) {
    // The sub-agent's transcript keeps growing: it works, it waits for nobody.
    append(f, claude_assistant(now_ms_, ++message_seq_,
                               text_block(std::string(task.agent_task) + " (" +
                                          std::to_string(step / 2) + "/10)"),
                               "tool_use", {2, 400, 9000 + step * 300, 700}, true));
  } else if (step == 23) {
    // Closes the Task call opened at step 1, because the id matches.
    append(f, claude_tool_result(now_ms_, id + "task", task.finding));
  } else if (step == 25) {
    append(f, claude_assistant(now_ms_, ++message_seq_, tool_use(id + "edit", "Edit", file_input(task.edit)),
                               "tool_use", {3, 1200, 19800, 2100}));
  } else if (step == 28) {
    append(f, claude_tool_result(now_ms_, id + "edit", "The file has been updated."));
  } else if (step == 30) {
    append(f, claude_assistant(now_ms_, ++message_seq_, text_block(task.answer), "end_turn",
                               {4, 330, 22500, 500}));
  } else if (step == 33) {
    // A follow-up the plan refuses: the usage limit, resetting in about two hours.
    append(f, claude_user(now_ms_, cwd, "now write the report for the team"));
    // The reset time is now plus 7200 seconds.
    std::time_t reset = static_cast<std::time_t>(now_ms_ / 1000 + 7200);
    std::tm tm{};
    gmtime_r(&reset, &tm);
    char clock[16];
    std::strftime(clock, sizeof clock, "%I:%M%p", &tm);
    std::string when = clock[0] == '0' ? clock + 1 : clock;
    for (char& c : when) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Stamped 1 ms after the prompt so it sorts after it. It carries the error flags, a 429 status
    // and zero usage.
    append(f, R"({"type":"assistant","timestamp":")" + rfc3339(now_ms_ + 1) +
                  R"(","isApiErrorMessage":true,"error":"rate_limit","apiErrorStatus":429,)"
                  R"("message":{"id":"msg_demo_limit)" + std::to_string(++message_seq_) +
                  R"(","type":"message","role":"assistant","model":"<synthetic>","content":[{"type":"text","text":)" +
                  json_string("You've hit your session limit · resets " + when + " (UTC)") +
                  R"(}],"stop_reason":"stop_sequence","usage":{"input_tokens":0,"output_tokens":0}}})" "\n");
  }
}

// 30-tick cycle: task_started and the prompt at 0, shell at 2 with output at 4, apply_patch at 7
// with output at 11, the answer and task_complete at 13, and a failed start at 20. Steps 21 to 29
// write nothing.
void DemoWorld::codex_api(uint64_t t) {
  const char* prompt = kCodexPrompts[(t / 30) % std::size(kCodexPrompts)];
  const std::string call = "call_demo" + std::to_string(t / 30) + "_";
  const std::string& f = codex_file_;
  // The members keep running totals, so total_token_usage is cumulative while last_token_usage
  // holds only this call's input. After steps 2 and 7 of the first cycle, input, output and cached
  // read 21000, 1620 and 15000.
  auto tokens = [&](uint64_t in, uint64_t out, uint64_t cached) {
    codex_input_ += in;
    codex_output_ += out;
    codex_cached_ += cached;
    append(f, codex_item(now_ms_, "event_msg",
                         R"({"type":"token_count","info":{"total_token_usage":{"input_tokens":)" +
                             std::to_string(codex_input_) + R"(,"cached_input_tokens":)" +
                             std::to_string(codex_cached_) + R"(,"output_tokens":)" +
                             std::to_string(codex_output_) +
                             R"(},"last_token_usage":{"input_tokens":)" + std::to_string(in) +
                             "}}}"));
  };
  auto item = [&](const std::string& payload) { append(f, codex_item(now_ms_, "response_item", payload)); };
  auto message = [&](const char* role, const char* kind, const std::string& text) {
    item(R"({"type":"message","role":")" + std::string(role) + R"(","content":[{"type":")" + kind +
         R"(","text":)" + json_string(text) + "}]}");
  };
  // `arguments` is written as a JSON string, not an object. The call id is `call` plus `n`, and
  // output() rebuilds the same id so each result pairs with its call.
  auto call_tool = [&](const char* name, const std::string& arguments, const char* n) {
    item(R"({"type":"function_call","name":")" + std::string(name) + R"(","arguments":)" +
         json_string(arguments) + R"(,"call_id":")" + call + n + R"("})");
  };
  auto output = [&](const char* n, const std::string& text) {
    item(R"({"type":"function_call_output","call_id":")" + call + n + R"(","output":)" +
         json_string(text) + "}");
  };
  switch (t % 30) {
    case 0:
      append(f, codex_item(now_ms_, "event_msg", R"({"type":"task_started"})"));
      message("user", "input_text", prompt);
      break;
    case 2:
      call_tool("shell", R"({"command":["rg","-n","TODO","internal/"]})", "1");
      tokens(9000, 220, 6000);
      break;
    case 4: output("1", "internal/api/router.go:41: TODO"); break;
    case 7:
      call_tool("apply_patch", "*** Begin Patch\n*** Update File: internal/api/router.go", "2");
      tokens(12000, 1400, 9000);
      break;
    case 11: output("2", "Success. Updated 1 file."); break;
    case 13:
      message("assistant", "output_text",
              "Done: the change is in internal/api/router.go and go test ./... passes.");
      tokens(13000, 380, 11000);
      append(f, codex_item(now_ms_, "event_msg", R"({"type":"task_complete","last_agent_message":"Done."})"));
      break;
    case 20:
      // The next task cannot start: the sign-in expired.
      append(f, codex_item(now_ms_, "event_msg", R"({"type":"task_started"})"));
      // task_started is followed at once by the error, and no further record comes until the next
      // cycle's step 0.
      append(f, codex_item(now_ms_, "event_msg",
                           R"({"type":"error","message":"stream disconnected: 401 Unauthorized: Your access token could not be refreshed. Please log out and sign in again."})"));
      break;
    default: break;
  }
}

// 20-tick cycle: the prompt as a "#### " line at 0, and at 4 a reply naming an applied edit and
// commit. The other steps write nothing.
void DemoWorld::aider_docs(uint64_t t) {
  const char* prompt = kAiderPrompts[(t / 20) % std::size(kAiderPrompts)];
  switch (t % 20) {
    case 0: append(aider_file_, std::string("#### ") + prompt + "\n\n"); break;
    case 4:
      append(aider_file_, "I'll update docs/install.md.\n\ndocs/install.md\n\n> Applied edit to docs/install.md\n> Commit 3f2a1c9 docs: " +
                              std::string(prompt) + "\n\n");
      break;
    default: break;
  }
}

}  // namespace korvo::demo
