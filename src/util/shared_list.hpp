// A list that copies in constant time. Copies share one vector, and the first change made
// through a copy that is shared gives that copy a vector of its own. Session summaries are
// copied from the readers' caches into every snapshot; their activity lines, the bulk of a
// summary, are then shared instead of copied line by line on every pass. A shared vector is
// never changed, so copies may be read from other threads.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace korvo {

template <typename T>
class SharedList {
 public:
  using value_type = T;
  using size_type = size_t;
  using const_iterator = typename std::vector<T>::const_iterator;
  using iterator = const_iterator;
  using const_reference = const T&;
  using reference = const T&;

  SharedList() = default;
  SharedList(std::initializer_list<T> items) { assign(std::vector<T>(items)); }
  SharedList(std::vector<T> items) { assign(std::move(items)); }  // NOLINT: a list is a vector

  // Reading, as from a vector.
  const std::vector<T>& items() const { return items_ ? *items_ : empty_items(); }
  operator const std::vector<T>&() const { return items(); }  // NOLINT: reads like a vector
  const_iterator begin() const { return items().begin(); }
  const_iterator end() const { return items().end(); }
  size_t size() const { return items().size(); }
  bool empty() const { return items().empty(); }
  const T& front() const { return items().front(); }
  const T& back() const { return items().back(); }
  const T& operator[](size_t i) const { return items()[i]; }

  // Changing.
  void push_back(T item) { own().push_back(std::move(item)); }
  template <typename... Args>
  T& emplace_back(Args&&... args) {
    return own().emplace_back(std::forward<Args>(args)...);
  }
  void clear() { items_.reset(); }
  SharedList& operator=(std::vector<T> items) {
    assign(std::move(items));
    return *this;
  }
  SharedList& operator=(std::initializer_list<T> items) {
    assign(std::vector<T>(items));
    return *this;
  }

  friend bool operator==(const SharedList& a, const SharedList& b) { return a.items() == b.items(); }
  friend bool operator==(const SharedList& a, const std::vector<T>& b) { return a.items() == b; }

 private:
  static const std::vector<T>& empty_items() {
    static const std::vector<T> none;
    return none;
  }
  void assign(std::vector<T> items) {
    items_ = items.empty() ? nullptr : std::make_shared<std::vector<T>>(std::move(items));
  }
  std::vector<T>& own() {
    if (!items_) {
      items_ = std::make_shared<std::vector<T>>();
    } else if (items_.use_count() > 1) {
      items_ = std::make_shared<std::vector<T>>(*items_);
    }
    return *items_;
  }

  std::shared_ptr<std::vector<T>> items_;
};

}  // namespace korvo
