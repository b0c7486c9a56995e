// One running instance per user and application identifier when there is no
// session bus to arbitrate (a kiosk started without a desktop session).
//
// The first start holds a lock file and listens on a Unix socket beside it,
// in the user's runtime folder; a later start finds the lock taken, knocks on
// the socket and ends once the first has answered. While the first is ending
// it no longer listens but still holds the lock: a later start then waits
// for the lock and runs as the first.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace shell_platform::gtk {

// Gives up the bus name `identifier` that this connection owns as the
// running instance, and returns once the bus has let it go.
void release_bus_name(GDBusConnection* connection, const std::string& identifier);

class InstanceLock {
 public:
  // Holds the lock, or nothing when another instance holds it and has acted
  // on this start. Waits while the holder is starting or ending.
  static std::unique_ptr<InstanceLock> acquire_or_notify(const std::string& identifier);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Calls `on_knock` on the loop thread for every later start, then answers it.
  void listen(std::function<void()> on_knock);
  // For the end of the loop: later starts are no longer answered, and wait
  // for the lock instead. Loop thread.
  void stop_listening();

  // Lets a later start take the lock, while this process still runs. Any
  // thread; later calls do nothing.
  void release();

 private:
  InstanceLock(int lock_fd, std::string socket_path);

  int lock_fd_;
  std::atomic<bool> released_{false};
  std::string socket_path_;
  void* service_ = nullptr;  // GSocketService
  std::function<void()> on_knock_;
};

}  // namespace shell_platform::gtk
