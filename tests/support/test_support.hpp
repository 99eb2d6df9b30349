// Shared test helpers: temporary directories, files, real child processes and running
// the korvo binary with captured output.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvo::test {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + rel
  std::string sub(const std::string& rel) const;

 private:
  std::string path_;
};

// Creates parent directories as needed.
void write_file(const std::string& path, const std::string& content);
void append_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);
void make_dirs(const std::string& path);
// Sets the file's modification (and access) time to `epoch_ms`.
void set_mtime_ms(const std::string& path, unsigned long long epoch_ms);
unsigned long long now_ms();

// A real child process started with fork/exec. `program` is the file executed, `argv`
// the argument vector it sees (argv[0] may be any name, e.g. "claude"). Its standard
// streams are /dev/null and it inherits no other descriptor but those in `inherit_fds`
// (a test runner's open log file would otherwise make it look like a writer). Killed with
// SIGKILL and reaped on destruction.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& argv,
        const std::string& cwd = "", const std::map<std::string, std::string>& env = {},
        const std::vector<int>& inherit_fds = {});
  ~Child();
  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  pid_t pid() const { return pid_; }
  // SIGKILL and reap now.
  void kill_now();

 private:
  pid_t pid_ = -1;
};

// Path of tests/helpers/korvo_fake_agent: sleeps until killed, whatever its argv; with
// FAKE_AGENT_SPIN=1 in its environment it keeps one CPU busy instead.
std::string fake_agent_bin();

// A fake agent process with the given argv[0] and extra arguments (its command line is
// exactly argv0 + extras), started in `cwd`.
Child spawn_sleeper(const std::string& argv0, const std::string& cwd = "",
                    const std::vector<std::string>& extra_args = {});

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// Runs `argv` (argv[0] looked up in PATH unless it contains a slash) to completion.
// `env` entries are set on top of the current environment; a value of std::nullopt unsets.
// `timeout_s` kills the process after that many seconds (status 128 + 9).
RunResult run(const std::vector<std::string>& argv,
              const std::map<std::string, std::optional<std::string>>& env = {},
              const std::string& stdin_data = "", double timeout_s = 60.0);

// The path with its symbolic links resolved (a temporary home under a linked /tmp is then
// the path korvo sees as an agent's cwd), or `p` itself when it cannot be resolved.
std::string real_path(const std::string& p);
// `s` in single quotes, for a shell line (the tests' paths hold no single quote).
std::string shell_quote(const std::string& s);

// Path of the korvo binary built alongside the tests.
std::string korvo_bin();

}  // namespace korvo::test
