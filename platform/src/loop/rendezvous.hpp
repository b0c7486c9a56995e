// A one-shot answer handed from one thread to another: the first delivery
// wins, later ones are ignored, and `wait` blocks until there is one.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

namespace shell_platform::gtk {

template <class T>
class Rendezvous {
 public:
  void deliver(T value) {
    {
      std::lock_guard lock(mutex_);
      if (value_) return;
      value_.emplace(std::move(value));
    }
    delivered_.notify_all();
  }

  T wait() {
    std::unique_lock lock(mutex_);
    delivered_.wait(lock, [this] { return value_.has_value(); });
    return std::move(*value_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable delivered_;
  std::optional<T> value_;
};

}  // namespace shell_platform::gtk
