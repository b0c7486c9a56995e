/*
 * Tells whether page processes can be sandboxed, by quick checks first and then by a child process
 * whose standard error and exit status are the evidence. The probe's constructor either stores a
 * refusal with its reason or spawns the trial and returns; the first call for the verdict collects
 * the result and keeps it. Between the two, the child's pid and the read end of its error pipe are
 * the state, each -1 when nothing is outstanding. Two free functions stand beside the probe: one
 * works out how the display is reached, the other sets GST_REGISTRY, which must happen before the
 * child inherits the environment.
 */
#include "sandbox_probe.hpp"

#include <fcntl.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

extern char** environ;

namespace shell_platform::gtk {
namespace {

// The programs WebKitGTK, as Debian builds it, runs for its sandbox: it
// names them by these paths, whatever PATH says.
constexpr const char* kBubblewrap = "/usr/bin/bwrap";
constexpr const char* kBusProxy = "/usr/bin/xdg-dbus-proxy";

// WebKit's own switch: set to anything but "0", it keeps the sandbox off
// whatever the program asks.
constexpr const char* kWebKitOffSwitch = "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS";

#ifdef ORLO_PAGE_SANDBOX
constexpr bool kBuiltWithSandbox = true;
#else
constexpr bool kBuiltWithSandbox = false;
#endif

// A trial that has not ended by then counts as failed.
constexpr auto kTrialLimit = std::chrono::seconds(5);
// Enough of what bubblewrap says to name the reason.
constexpr std::size_t kMessageLimit = 4096;

// The namespaces and file systems WebKit asks bubblewrap for, around a
// program that does nothing. Run by anyone but root, bubblewrap makes a user
// namespace for them as well.
constexpr const char* kTrial[] = {kBubblewrap,     "--unshare-uts",
                                  "--unshare-ipc", "--unshare-pid",
                                  "--unshare-net", "--die-with-parent",
                                  "--ro-bind",     "/usr",
                                  "/usr",          "--ro-bind-try",
                                  "/lib",          "/lib",
                                  "--ro-bind-try", "/lib64",
                                  "/lib64",        "--proc",
                                  "/proc",         "--dev",
                                  "/dev",          "--",
                                  "/usr/bin/true", nullptr};

PageSandbox off(std::string why) {
  return PageSandbox{false, std::move(why)};
}

// `error` is an errno value, from access() or from posix_spawn's result. ENOENT for the proxy
// gives "xdg-dbus-proxy is not installed (/usr/bin/xdg-dbus-proxy)"; other values add the system's
// text.
std::string cannot_run(std::string_view name, const char* path, int error) {
  if (error == ENOENT) return std::string(name) + " is not installed (" + path + ")";
  return std::string(name) + " cannot be run (" + path + "): " + std::strerror(error);
}

// The last line bubblewrap wrote, without its "bwrap: " prefix, as plain
// one-line text.
std::string last_message(const std::string& said) {
  // Trailing newlines go first, or the search for the last line would find an empty one:
  // "a\nbwrap: b\n" gives "b".
  std::string_view text = said;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  const auto line_start = text.rfind('\n');
  if (line_start != std::string_view::npos) text.remove_prefix(line_start + 1);
  constexpr std::string_view kPrefix = "bwrap: ";
  if (text.starts_with(kPrefix)) text.remove_prefix(kPrefix.size());
  // The length is passed because the trimmed view need not end at a null byte.
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string message = valid;
  g_free(valid);
  for (char& c : message) {
    // Without the cast, where char is signed, the bytes of non-ASCII characters would be negative
    // and be blanked too.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return message;
}

std::string failure(int status, const std::string& said) {
  std::string reason = "bubblewrap cannot make the sandbox here: ";
  std::string message = last_message(said);
  if (!message.empty()) return reason + message;
  if (WIFSIGNALED(status))
    return reason + "it was ended by signal " + std::to_string(WTERMSIG(status));
  return reason + "it ended with status " + std::to_string(WEXITSTATUS(status));
}

// Returns 0 or the errno of waitpid; `status` means something only after 0.
int wait_for(pid_t pid, int& status) {
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

SandboxProbe::SandboxProbe(const std::string& identifier) {
  if (!kBuiltWithSandbox) {
    verdict_ = off("turned off when this program was built");
    return;
  }
  const char* switch_value = g_getenv(kWebKitOffSwitch);
  if (switch_value != nullptr && std::string_view(switch_value) != "0") {
    verdict_ = off(std::string("turned off by ") + kWebKitOffSwitch + " in the environment");
    return;
  }
  // The trial does not run the proxy, so it is checked here. A missing bubblewrap shows up as a
  // failed spawn instead.
  if (::access(kBusProxy, X_OK) != 0) {
    verdict_ = off(cannot_run("xdg-dbus-proxy", kBusProxy, errno));
    return;
  }
  keep_media_registry_apart(identifier);
  start_trial();
}

SandboxProbe::~SandboxProbe() {
  // The test matters: kill(-1) would signal every process this user may signal. Killing first
  // keeps the wait from lasting as long as the trial.
  if (trial_ > 0) {
    ::kill(trial_, SIGKILL);
    int status = 0;
    wait_for(trial_, status);
  }
  if (trial_errors_ >= 0) ::close(trial_errors_);
}

// On return either the verdict is set or both trial members are; finish_trial() relies on that.
void SandboxProbe::start_trial() {
  int errors[2];
  if (::pipe2(errors, O_CLOEXEC) != 0) {
    verdict_ = off(std::string("the bubblewrap trial cannot be started: ") + std::strerror(errno));
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // Actions run in the order added, so this copy must precede the closing of everything above
  // standard error. The copy does not inherit close-on-exec and so survives into bubblewrap.
  posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
  // Descriptors the process was given without close-on-exec stay here.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  // A blocked signal stays blocked across exec, so the child gets an empty mask instead of this
  // thread's.
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  // posix_spawn returns the error number itself and does not report through errno.
  const int spawned = ::posix_spawn(&pid, kBubblewrap, &actions, &attributes,
                                    const_cast<char* const*>(kTrial), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(errors[1]);
  if (spawned != 0) {
    ::close(errors[0]);
    verdict_ = off(cannot_run("bubblewrap", kBubblewrap, spawned));
    return;
  }
  trial_ = pid;
  trial_errors_ = errors[0];
}

const PageSandbox& SandboxProbe::verdict() {
  if (!verdict_) finish_trial();
  return *verdict_;
}

// The limit counts from this call, not from the spawn: a trial started 3 s ago still gets 5 s
// more.
void SandboxProbe::finish_trial() {
  const auto deadline = std::chrono::steady_clock::now() + kTrialLimit;
  std::string said;
  bool ended = false;
  for (;;) {
    // Worked out anew each round, so that interruptions and steady output cannot stretch the
    // limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd readable{trial_errors_, POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char chunk[512];
    const ssize_t got = ::read(trial_errors_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    // End of file can arrive only because start_trial() closed this process's own write end; with
    // that open, the loop would run to the deadline.
    if (got <= 0) {
      ended = true;  // every copy of the write end is closed: bubblewrap is done
      break;
    }
    // Reading goes on past the limit so that the child never blocks on a full pipe. The size is
    // tested before appending, so up to 4095 + 512 = 4607 bytes are kept.
    if (said.size() < kMessageLimit) said.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(trial_errors_);
  trial_errors_ = -1;
  // The wait below has no time limit, so an unfinished child must be killed first.
  if (!ended) ::kill(trial_, SIGKILL);
  int status = 0;
  const int wait_error = wait_for(trial_, status);
  // Once reaped, the pid may be given to another process, which the destructor must not kill.
  trial_ = -1;
  // Tested first, since the status would then only show the SIGKILL sent above.
  if (!ended) {
    verdict_ = off("bubblewrap did not finish its trial within " +
                   std::to_string(kTrialLimit.count()) + " s");
  } else if (wait_error != 0) {
    verdict_ = off(std::string("the outcome of the bubblewrap trial is unknown: ") +
                   std::strerror(wait_error));
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    verdict_ = PageSandbox{true, {}};
  } else {
    verdict_ = off(failure(status, said));
  }
}

DisplayReach display_reach() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return {};
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    const char* name = g_getenv("WAYLAND_DISPLAY");
    // "wayland-1" needs nothing added; "/run/other/wayland-1" is returned as the path to add.
    if (name != nullptr && name[0] == '/') return {std::string(name), std::nullopt};
    return {};
  }
  if (!GDK_IS_X11_DISPLAY(display)) return {};
  // The page processes open the display their environment names, as WebKit
  // reads it too: ":<number>" or ":<number>.<screen>", whose socket file is
  // /tmp/.X11-unix/X<number>.
  const char* name = g_getenv("DISPLAY");
  const std::string_view text = name != nullptr ? name : "";
  std::string number;
  if (text.starts_with(':')) {
    for (const char c : text.substr(1)) {
      if (c < '0' || c > '9') break;
      number += c;
    }
  }
  // ":10.0" gives number "10" and rest ".0", so X10 is looked for. "localhost:10.0" gives no
  // number and ":1x" leaves "x"; both count as unreachable.
  const std::string rest = number.empty() ? "" : std::string(text.substr(1 + number.size()));
  struct stat socket_file {};
  if (!number.empty() && (rest.empty() || rest.front() == '.') &&
      ::stat(("/tmp/.X11-unix/X" + number).c_str(), &socket_file) == 0 &&
      S_ISSOCK(socket_file.st_mode)) {
    return {};
  }
  return {std::nullopt, "the pages' processes could not reach the display \"" + std::string(text) +
                            "\" from inside it (no socket file of a local X server)"};
}

void keep_media_registry_apart(const std::string& identifier) {
  // With an empty identifier the path would collapse to a gstreamer-1.0 folder shared by
  // applications.
  if (g_getenv("GST_REGISTRY") != nullptr || identifier.empty()) return;
  const char* cache = g_get_user_cache_dir();
  if (cache == nullptr || *cache == '\0') return;
  gchar* folder = g_build_filename(cache, identifier.c_str(), "gstreamer-1.0", nullptr);
  // WebKit opens the folder only when it exists.
  if (g_mkdir_with_parents(folder, 0700) == 0) {
    // If the folder cannot be made, this is skipped and GStreamer's default location stands.
    gchar* registry = g_build_filename(folder, "registry.bin", nullptr);
    g_setenv("GST_REGISTRY", registry, TRUE);
    g_free(registry);
  }
  g_free(folder);
}

}  // namespace shell_platform::gtk
