#include "process/containment.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>

#include "process/cgroup_location.hpp"
#include "process/watchdog.hpp"
#include "util/unique_fd.hpp"

namespace shell_core::process {
namespace {

struct Containment {
  ContainmentMechanism mechanism = ContainmentMechanism::none;
  util::UniqueFd cgroup_procs;  // where a server is moved in
  std::unique_ptr<Watchdog> watchdog;
};

struct ServerCgroup {
  std::filesystem::path folder;
  util::UniqueFd procs;
  util::UniqueFd kill;
};

// A fresh cgroup beside nothing but our own: a child of this process's
// cgroup, named after this process. Needs cgroup.kill (Linux 5.14).
std::optional<ServerCgroup> make_server_cgroup() {
  const auto own = own_cgroup_folder();
  if (!own) return std::nullopt;
  ServerCgroup cgroup;
  cgroup.folder = *own / ("orlo-server-" + std::to_string(::getpid()));
  if (::mkdir(cgroup.folder.c_str(), 0755) != 0) {
    // A folder left by an earlier process with the same pid (in a
    // container) is empty once that process's watchdog has done its work.
    if (errno != EEXIST || ::rmdir(cgroup.folder.c_str()) != 0 ||
        ::mkdir(cgroup.folder.c_str(), 0755) != 0) {
      return std::nullopt;
    }
  }
  cgroup.procs.reset(::open((cgroup.folder / "cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC));
  cgroup.kill.reset(::open((cgroup.folder / "cgroup.kill").c_str(), O_WRONLY | O_CLOEXEC));
  if (!cgroup.procs || !cgroup.kill) {
    ::rmdir(cgroup.folder.c_str());
    return std::nullopt;
  }
  return cgroup;
}

Containment* set_up() {
  auto* containment = new Containment;
  auto cgroup = make_server_cgroup();
  if (cgroup) {
    containment->watchdog = Watchdog::start(std::move(cgroup->kill), cgroup->folder);
    if (containment->watchdog) {
      containment->mechanism = ContainmentMechanism::control_group;
      containment->cgroup_procs = std::move(cgroup->procs);
      return containment;
    }
    ::rmdir(cgroup->folder.c_str());
  }
  containment->watchdog = Watchdog::start(util::UniqueFd(), {});
  if (containment->watchdog) containment->mechanism = ContainmentMechanism::process_group;
  return containment;
}

// Made once and never destroyed: the watchdog's pipe must stay open until the
// process itself ends, and threads may still be using it at exit.
Containment& containment() {
  static std::once_flag once;
  static Containment* instance = nullptr;
  std::call_once(once, [] { instance = set_up(); });
  return *instance;
}

}  // namespace

std::optional<std::string_view> contain_server(pid_t pid) {
  Containment& shared = containment();
  if (shared.mechanism == ContainmentMechanism::none) return kContainmentUnavailableNote;
  shared.watchdog->watch_group(pid);
  if (shared.mechanism == ContainmentMechanism::control_group) {
    const std::string text = std::to_string(pid) + "\n";
    if (::write(shared.cgroup_procs.get(), text.data(), text.size()) < 0) {
      return kContainmentFailedNote;
    }
  }
  return std::nullopt;
}

ContainmentMechanism containment_mechanism() {
  return containment().mechanism;
}

}  // namespace shell_core::process
