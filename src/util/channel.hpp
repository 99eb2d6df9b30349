// Unbounded multi-producer channel: mutex + condition variable + deque, with sender and
// receiver handles that report when the other side has gone. A receiver that waits in
// poll() beside other descriptors can ask for the channel's wake descriptor, readable while
// something is queued or the last sender has gone.
#pragma once

#include <fcntl.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/eventfd.h>
#endif

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace korvo {

namespace detail {
// The wake descriptor: an eventfd where there is one, else a pipe. Set while the receiver
// has something to look at, cleared when it has looked; used under the channel's mutex.
class WakeFd {
 public:
  WakeFd() = default;
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;
  ~WakeFd() {
    if (read_ >= 0) ::close(read_);
    if (write_ >= 0 && write_ != read_) ::close(write_);
  }
  bool is_open() const { return read_ >= 0; }
  // The descriptor to poll for reading, made on first use; -1 when none can be made.
  int open() {
    if (read_ >= 0) return read_;
#ifdef __linux__
    read_ = write_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
#else
    int p[2];
    if (::pipe(p) == 0) {
      for (int fd : p) {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      }
      read_ = p[0];
      write_ = p[1];
    }
#endif
    return read_;
  }
  void set() {
    if (write_ < 0 || set_) return;
#ifdef __linux__
    uint64_t one = 1;
    set_ = ::write(write_, &one, sizeof one) == sizeof one;
#else
    char one = 1;
    set_ = ::write(write_, &one, 1) == 1;
#endif
  }
  void clear() {
    if (!set_) return;
    char drain[64];
    while (::read(read_, drain, sizeof drain) > 0) {
    }
    set_ = false;
  }

 private:
  int read_ = -1;
  int write_ = -1;
  bool set_ = false;
};

template <class T>
struct ChannelCore {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<T> items;
  int senders = 0;
  bool receiver_alive = true;
  WakeFd wake;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> c) : core_(std::move(c)) {
    std::lock_guard lk(core_->mu);
    ++core_->senders;
  }
  Sender(const Sender& o) : Sender(o.core_) {}
  Sender(Sender&& o) noexcept : core_(std::move(o.core_)) {}
  Sender& operator=(const Sender&) = delete;
  Sender& operator=(Sender&&) = delete;
  ~Sender() {
    if (!core_) return;
    std::lock_guard lk(core_->mu);
    if (--core_->senders == 0) {
      core_->cv.notify_all();
      core_->wake.set();
    }
  }
  // False when the receiver is gone (the value is dropped).
  bool send(T value) {
    std::lock_guard lk(core_->mu);
    if (!core_->receiver_alive) return false;
    core_->items.push_back(std::move(value));
    core_->cv.notify_one();
    core_->wake.set();
    return true;
  }

 private:
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

enum class RecvStatus { ok, empty, timeout, disconnected };

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> c) : core_(std::move(c)) {}
  Receiver(Receiver&& o) noexcept = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    if (!core_) return;
    std::lock_guard lk(core_->mu);
    core_->receiver_alive = false;
    core_->items.clear();
  }
  // Non-blocking: ok with a value, empty, or disconnected (no senders and nothing queued).
  // Empty and disconnected clear the wake descriptor: the receiver has seen all there is.
  RecvStatus try_recv(T& out) {
    std::lock_guard lk(core_->mu);
    if (!core_->items.empty()) {
      out = std::move(core_->items.front());
      core_->items.pop_front();
      return RecvStatus::ok;
    }
    core_->wake.clear();
    return core_->senders == 0 ? RecvStatus::disconnected : RecvStatus::empty;
  }
  // A descriptor that polls readable while try_recv has something to report (a value, or
  // that the senders have gone), until try_recv has returned empty or disconnected. -1 when
  // the system has none to give. Made on first call; owned by the channel; ask once.
  int wake_fd() {
    std::lock_guard lk(core_->mu);
    bool fresh = !core_->wake.is_open();
    int fd = core_->wake.open();
    if (fresh && (!core_->items.empty() || core_->senders == 0)) core_->wake.set();
    return fd;
  }
  // Waits up to `timeout`: ok, timeout, or disconnected.
  template <class Rep, class Period>
  RecvStatus recv_timeout(T& out, std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lk(core_->mu);
    core_->cv.wait_for(lk, timeout,
                       [&] { return !core_->items.empty() || core_->senders == 0; });
    if (!core_->items.empty()) {
      out = std::move(core_->items.front());
      core_->items.pop_front();
      return RecvStatus::ok;
    }
    return core_->senders == 0 ? RecvStatus::disconnected : RecvStatus::timeout;
  }

 private:
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace korvo
