// The bounded command runner. It never blocks its caller for longer than its limit: the
// child is killed at the deadline and its output is drained on a helper thread that gives
// up at the same time.
#include "util/subprocess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "util/process.hpp"
#include "util/utf8.hpp"

extern char** environ;

namespace korvo {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace



std::optional<std::string> run_with_deadline(const std::vector<std::string>& argv,
                                             std::chrono::milliseconds limit) {
  if (argv.empty()) return std::nullopt;
  const auto deadline = Clock::now() + limit;

  int pipefd[2];
#ifdef __linux__
  if (pipe2(pipefd, O_CLOEXEC) != 0) return std::nullopt;
#else
  if (pipe(pipefd) != 0) return std::nullopt;
  fcntl(pipefd[0], F_SETFD, FD_CLOEXEC);
  fcntl(pipefd[1], F_SETFD, FD_CLOEXEC);
#endif

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(pipefd[1]);
  if (rc != 0) {
    close(pipefd[0]);
    return std::nullopt;
  }

  // The reader stops at end of file, or when told to give up (a killed child may have left
  // a grandchild holding the write end open).
  std::string raw;
  std::atomic<bool> give_up{false};
  std::atomic<bool> reader_done{false};
  std::thread reader([fd = pipefd[0], &raw, &give_up, &reader_done] {
    char buf[4096];
    while (!give_up.load()) {
      pollfd p{fd, POLLIN, 0};
      int n = poll(&p, 1, 50);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) continue;
      ssize_t r = read(fd, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      raw.append(buf, static_cast<size_t>(r));
    }
    reader_done.store(true);
  });

  int pidfd = open_pidfd(pid);
  bool exited = false;
  bool status_known = false;
  int status = 0;
  for (;;) {
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      exited = status_known = true;
      break;
    }
    if (w < 0 && errno != EINTR) {
      // Reaped elsewhere (SIGCHLD ignored): it is gone, and must not be signalled.
      exited = true;
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    int step = static_cast<int>(std::min<long long>(left.count(), 50));
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      poll(&p, 1, step);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(step, 10)));
    }
  }
  if (pidfd >= 0) close(pidfd);
  if (!exited) {
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // Let the reader drain what is left, but not past the deadline.
  while (!reader_done.load() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  bool drained = reader_done.load();
  give_up.store(true);
  reader.join();
  close(pipefd[0]);

  if (!exited || !status_known || !drained) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return lossy_utf8(raw);
}

std::optional<std::string> find_in_path(std::string_view path_env, std::string_view name) {
  while (true) {
    size_t colon = path_env.find(':');
    std::string_view dir = path_env.substr(0, colon);
    if (!dir.empty()) {
      std::string candidate(dir);
      candidate += '/';
      candidate += name;
      struct stat st;
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    path_env.remove_prefix(colon + 1);
  }
}

}  // namespace korvo
