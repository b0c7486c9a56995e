// Keeps an operation from overlapping itself. A request that arrives while
// the operation runs is dropped at once, never queued.
#pragma once

#include <atomic>
#include <utility>

namespace shell_core::menu {

class SingleFlight {
 public:
  // Holds the flight while it lives; an empty claim holds nothing.
  class Claim {
   public:
    Claim(Claim&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    Claim& operator=(Claim&&) = delete;
    ~Claim() {
      if (flag_ != nullptr) flag_->store(false, std::memory_order_release);
    }

    explicit operator bool() const { return flag_ != nullptr; }

   private:
    friend class SingleFlight;
    explicit Claim(std::atomic<bool>* flag) : flag_(flag) {}
    std::atomic<bool>* flag_;
  };

  // A held claim, or an empty one when the operation runs already.
  Claim try_claim() {
    bool idle = false;
    if (!running_.compare_exchange_strong(idle, true, std::memory_order_acquire,
                                          std::memory_order_relaxed)) {
      return Claim(nullptr);
    }
    return Claim(&running_);
  }

 private:
  std::atomic<bool> running_{false};
};

}  // namespace shell_core::menu
