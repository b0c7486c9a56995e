// One running instance per user and application identifier when there is no
// session bus to arbitrate (a kiosk started without a desktop session).
//
// The first start holds a lock file and listens on a Unix socket beside it,
// in the user's runtime folder; a later start finds the lock taken, knocks on
// the socket and ends.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace shell_platform::gtk {

class InstanceLock {
 public:
  // Holds the lock, or nothing when another instance holds it (which has
  // then been told about this start).
  static std::unique_ptr<InstanceLock> acquire_or_notify(const std::string& identifier);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Calls `on_knock` on the loop thread for every later start.
  void listen(std::function<void()> on_knock);

 private:
  InstanceLock(int lock_fd, std::string socket_path);

  int lock_fd_;
  std::string socket_path_;
  void* service_ = nullptr;  // GSocketService
  std::function<void()> on_knock_;
};

}  // namespace shell_platform::gtk
