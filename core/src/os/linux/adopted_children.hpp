// The shell as a child subreaper (Linux): a process of the server's tree
// whose parent ends is handed to the shell instead of to init, so that it
// stays within reach of the shell and its watchdog. Used where no control
// group holds the servers.
//
// The shell's children of its own (the web view's processes, started by the
// toolkit, which also collects them) share the shell's session. A server
// starts in a session of its own, and no process can ever move back into
// another session, so every child of the shell outside the shell's session
// is a server, the watchdog, or a process of a server's tree that the shell
// adopted. Those adopted ones this module collects once they end.
//
// The attribute brings the orphans of the shell's own session too (the
// children of a web process that died, a helper the toolkit spawned and
// left); nobody else would ever collect them. In the session the toolkit's
// own children cannot be told from them by their entries, but whoever
// started a child collects it as soon as it ends: an ended child of the
// session is collected once it has stayed uncollected for a whole round,
// unless something in the shell holds a handle on it (the toolkit watches
// its children through handles).
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "os/linux/pidfd.hpp"
#include "os/linux/process_table.hpp"

namespace shell_core::process {

// Turns the calling process's child-subreaper attribute on or off. False
// when the kernel refuses.
bool set_child_subreaper(bool on);

// Whether any child of this process has ended and waits to be collected.
// Collects none.
bool any_child_ended();

// The children of `shell` outside its session, but for `except`.
std::vector<ProcessEntry> children_outside_session(pid_t shell, const std::set<pid_t>& except);

// Collects the ended children of this process that nobody else will
// collect, about once a second, on a thread of its own: those outside its
// session at once (the adopted ones; a watchdog that died), those in it
// once they have stayed uncollected for a round and no handle here names
// them. Never a child registered as a server (its waiter collects it).
class AdoptedChildReaper {
 public:
  AdoptedChildReaper() = default;
  ~AdoptedChildReaper() { stop(); }
  AdoptedChildReaper(const AdoptedChildReaper&) = delete;
  AdoptedChildReaper& operator=(const AdoptedChildReaper&) = delete;

  // Starts the thread unless it runs. False when it cannot be started.
  bool start();
  // Stops the thread and waits for it.
  void stop();

  // Around each server start: from before the child exists until it is
  // registered, nothing is collected (it may end at once).
  void server_starting();
  void server_started(std::optional<pid_t> pid);
  // The server's waiter is about to collect it.
  void server_collected(pid_t pid);

  // One round: collects every ended adopted child. Safe from any thread.
  void collect_ended();

 private:
  mutable std::mutex mutex_;
  // The ended children in the shell's session at the last round.
  std::set<std::pair<pid_t, std::uint64_t>> ended_in_session_;
  std::condition_variable wake_;
  std::set<pid_t> servers_;
  int starts_in_progress_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace shell_core::process
