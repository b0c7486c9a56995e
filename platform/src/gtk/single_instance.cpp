#include "single_instance.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace shell_platform::gtk {
namespace {

constexpr char kKnock[] = "activate\n";
constexpr char kAnswer[] = "ok\n";

std::string runtime_folder() {
  std::string folder = g_get_user_runtime_dir();
  g_mkdir_with_parents(folder.c_str(), 0700);
  return folder;
}

enum class Knock { answered, unanswered, nobody };

// Tells the running instance about this start and waits for its answer,
// which comes once it has acted on the start.
Knock knock(const std::string& socket_path) {
  GSocketAddress* address = g_unix_socket_address_new(socket_path.c_str());
  GSocketClient* client = g_socket_client_new();
  GSocketConnection* connection =
      g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
  g_object_unref(client);
  g_object_unref(address);
  if (connection == nullptr) return Knock::nobody;
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
  // The connection itself is the knock: the running instance may act and
  // answer before this line arrives, so a failed write still has an answer.
  g_output_stream_write_all(out, kKnock, sizeof kKnock - 1, nullptr, nullptr, nullptr);
  char answer[sizeof kAnswer - 1] = {};
  gsize got = 0;
  const bool answered =
      g_input_stream_read_all(in, answer, sizeof answer, &got, nullptr, nullptr) &&
      got == sizeof answer && std::memcmp(answer, kAnswer, sizeof answer) == 0;
  g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
  g_object_unref(connection);
  return answered ? Knock::answered : Knock::unanswered;
}

gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  const auto& on_knock = *static_cast<std::function<void()>*>(data);
  if (on_knock) on_knock();
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  g_output_stream_write_all(out, kAnswer, sizeof kAnswer - 1, nullptr, nullptr, nullptr);
  return FALSE;
}

}  // namespace

void release_bus_name(GDBusConnection* connection, const std::string& identifier) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "ReleaseName", g_variant_new("(s)", identifier.c_str()), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply != nullptr) g_variant_unref(reply);
  if (error != nullptr) {
    std::fprintf(stderr, "could not give up the instance name: %s\n", error->message);
    g_error_free(error);
  }
}

std::unique_ptr<InstanceLock> InstanceLock::acquire_or_notify(const std::string& identifier) {
  const std::string base = runtime_folder() + "/" + identifier;
  const std::string lock_path = base + ".lock";
  const std::string socket_path = base + ".socket";
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unique_ptr<InstanceLock>(new InstanceLock(-1, {}));  // run unguarded
  // The holder may be starting (not listening yet) or ending (listening no
  // more, the lock still held until its exit hook is done): either way this
  // start waits until it has handed over or the lock is free.
  bool unanswered_before = false;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      return std::unique_ptr<InstanceLock>(new InstanceLock(fd, socket_path));
    }
    const Knock knocked = knock(socket_path);
    // An ending instance drops at most one knock, taken just as its loop
    // ended; one that takes knocks again and again without an answer is an
    // older instance that acts on them but never answers.
    if (knocked == Knock::answered || (knocked == Knock::unanswered && unanswered_before)) {
      ::close(fd);
      return nullptr;
    }
    unanswered_before = unanswered_before || knocked == Knock::unanswered;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

InstanceLock::InstanceLock(int lock_fd, std::string socket_path)
    : lock_fd_(lock_fd), socket_path_(std::move(socket_path)) {}

InstanceLock::~InstanceLock() {
  stop_listening();
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void InstanceLock::stop_listening() {
  if (service_ == nullptr) return;
  g_socket_service_stop(G_SOCKET_SERVICE(service_));
  // Closing refuses knocks still waiting to be taken, so they try again.
  g_socket_listener_close(G_SOCKET_LISTENER(service_));
  g_object_unref(service_);
  service_ = nullptr;
  // Once released, the socket path may already be a later instance's.
  if (!released_) ::unlink(socket_path_.c_str());
}

void InstanceLock::release() {
  if (released_.exchange(true) || lock_fd_ < 0) return;
  ::flock(lock_fd_, LOCK_UN);
}

void InstanceLock::listen(std::function<void()> on_knock) {
  if (lock_fd_ < 0 || service_ != nullptr) return;
  on_knock_ = std::move(on_knock);
  ::unlink(socket_path_.c_str());  // left by an instance that did not end cleanly
  GSocketService* service = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(socket_path_.c_str());
  const bool listening =
      g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                    G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, nullptr);
  g_object_unref(address);
  if (!listening) {
    g_object_unref(service);
    return;
  }
  ::chmod(socket_path_.c_str(), 0600);
  g_signal_connect(service, "incoming", G_CALLBACK(on_incoming), &on_knock_);
  g_socket_service_start(service);
  service_ = service;
}

}  // namespace shell_platform::gtk
