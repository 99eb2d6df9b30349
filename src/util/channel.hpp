// Unbounded multi-producer channel: mutex + condition variable + deque, with sender and
// receiver handles that report when the other side has gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace korvo {

namespace detail {
template <class T>
struct ChannelCore {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<T> items;
  int senders = 0;
  bool receiver_alive = true;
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
    if (--core_->senders == 0) core_->cv.notify_all();
  }
  // False when the receiver is gone (the value is dropped).
  bool send(T value) {
    std::lock_guard lk(core_->mu);
    if (!core_->receiver_alive) return false;
    core_->items.push_back(std::move(value));
    core_->cv.notify_one();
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
  RecvStatus try_recv(T& out) {
    std::lock_guard lk(core_->mu);
    if (!core_->items.empty()) {
      out = std::move(core_->items.front());
      core_->items.pop_front();
      return RecvStatus::ok;
    }
    return core_->senders == 0 ? RecvStatus::disconnected : RecvStatus::empty;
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
