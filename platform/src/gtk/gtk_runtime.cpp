// Assembles the GTK application and runs its event loop.
#include "shell_platform/gtk_runtime.hpp"

#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "exit_signals.hpp"
#include "native_application.hpp"
#include "sandbox_probe.hpp"
#include "single_instance.hpp"

namespace shell_platform {
namespace {

// A launcher on Wayland hands the program it starts an activation token
// (read once: not for the programs this one starts). The toolkit knows only
// the older startup id, so a token that comes alone stands in for one: it
// brings a first start's window forward, and travels with a later start to
// the running instance, which may then bring its window forward.
std::string take_activation_token() {
  std::string token;
  const char* given = g_getenv("XDG_ACTIVATION_TOKEN");
  if (given != nullptr && g_getenv("DESKTOP_STARTUP_ID") == nullptr &&
      g_utf8_validate(given, -1, nullptr)) {
    token = given;
  }
  g_unsetenv("XDG_ACTIVATION_TOKEN");
  return token;
}

std::string& activation_token() {
  static std::string token;
  return token;
}

void (*toolkit_add_platform_data)(GApplication*, GVariantBuilder*) = nullptr;

// What a later start sends to the running instance along with its request.
void add_platform_data(GApplication* application, GVariantBuilder* builder) {
  toolkit_add_platform_data(application, builder);
  if (!activation_token().empty()) {
    g_variant_builder_add(builder, "{sv}", "desktop-startup-id",
                          g_variant_new_string(activation_token().c_str()));
  }
}

void application_class_init(gpointer klass, gpointer) {
  auto* application_class = G_APPLICATION_CLASS(klass);
  toolkit_add_platform_data = application_class->add_platform_data;
  application_class->add_platform_data = add_platform_data;
}

GType application_type() {
  static const GType type = g_type_register_static_simple(
      GTK_TYPE_APPLICATION, "OrloShellApplication", sizeof(GtkApplicationClass),
      application_class_init, sizeof(GtkApplication), nullptr, GTypeFlags{});
  return type;
}

}  // namespace

struct GtkRuntime::Impl {
  AppHooks hooks;
  GtkApplication* gtk_application = nullptr;
  // Never deleted: worker threads may still hold it after the loop has ended,
  // and then get errors from it instead of touching freed memory.
  gtk::NativeApplication* application = nullptr;
  // Shared with the application, which may release it from another thread.
  std::shared_ptr<gtk::InstanceLock> instance_lock;
  // Runs beside the start-up until the first window needs its verdict.
  std::unique_ptr<gtk::SandboxProbe> sandbox_probe;
  int status = 0;

  static void on_activate(GApplication*, gpointer data);
  void set_up();
  std::function<void()> instance_release();
};

GtkRuntime::GtkRuntime() : impl_(std::make_unique<Impl>()) {}
GtkRuntime::~GtkRuntime() = default;

void GtkRuntime::Impl::on_activate(GApplication*, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  if (self->application == nullptr) {
    self->set_up();
  } else if (self->hooks.second_instance) {
    self->hooks.second_instance(*self->application);
  }
}

// The running instance is the owner of the identifier's bus name or, without
// a bus, the holder of the instance lock. Releasing it happens once.
std::function<void()> GtkRuntime::Impl::instance_release() {
  GApplication* app = G_APPLICATION(gtk_application);
  GDBusConnection* bus = g_application_get_dbus_connection(app);
  if (bus != nullptr) g_object_ref(bus);  // kept for the life of the process
  auto once = std::make_shared<std::once_flag>();
  return [bus, lock = instance_lock, identifier = hooks.identity.identifier, once] {
    std::call_once(*once, [&] {
      if (bus != nullptr) gtk::release_bus_name(bus, identifier);
      if (lock) lock->release();
    });
  };
}

void GtkRuntime::Impl::set_up() {
  // Installed packages put the program's icon in the icon theme under the
  // executable's name; every window takes it from there.
  gtk_window_set_default_icon_name(hooks.identity.executable_name.c_str());
  GdkDisplay* display = gdk_display_get_default();
  if (!activation_token().empty() && display != nullptr && GDK_IS_WAYLAND_DISPLAY(display)) {
    gdk_wayland_display_set_startup_notification_id(display, activation_token().c_str());
  }
  application = new gtk::NativeApplication(gtk_application, hooks, sandbox_probe->verdict());
  application->set_instance_release(instance_release());
  if (instance_lock) {
    instance_lock->listen([this] {
      if (hooks.second_instance) hooks.second_instance(*application);
    });
  }
  if (!hooks.setup) return;
  auto outcome = hooks.setup(*application);
  if (outcome) return;
  std::fprintf(stderr, "Failed to setup app: %s\n", outcome.error().message.c_str());
  status = 1;
  // No window stays open after a failed setup; without one the loop ends.
  GList* windows = g_list_copy(gtk_application_get_windows(gtk_application));
  for (GList* window = windows; window != nullptr; window = window->next) {
    gtk_widget_destroy(GTK_WIDGET(window->data));
  }
  g_list_free(windows);
}

int GtkRuntime::run(AppHooks hooks) {
  Impl& self = *impl_;
  self.hooks = std::move(hooks);
  const std::string& identifier = self.hooks.identity.identifier;
  if (!g_application_id_is_valid(identifier.c_str())) {
    std::fprintf(stderr, "not a valid application identifier: %s\n", identifier.c_str());
    return 1;
  }
  activation_token() = take_activation_token();
  self.sandbox_probe = std::make_unique<gtk::SandboxProbe>(identifier);
  self.gtk_application =
      GTK_APPLICATION(g_object_new(application_type(), "application-id", identifier.c_str(),
                                   "flags", G_APPLICATION_DEFAULT_FLAGS, nullptr));
  GApplication* application = G_APPLICATION(self.gtk_application);
  g_signal_connect(application, "activate", G_CALLBACK(&Impl::on_activate), &self);
  gtk::end_loop_on_exit_signals(application);

  // A running instance that ends while this start talks to it leaves the
  // registration without an answer; by the next try its name is free.
  constexpr int kRegisterTries = 3;
  for (int attempt = 1;; ++attempt) {
    GError* error = nullptr;
    if (g_application_register(application, nullptr, &error)) break;
    if (attempt == kRegisterTries) {
      std::fprintf(stderr, "could not start the application: %s\n", error->message);
      g_error_free(error);
      return 1;
    }
    g_error_free(error);
    g_usleep(250 * G_TIME_SPAN_MILLISECOND);
  }
  // Without a session bus every start would count as the first one.
  if (!g_application_get_is_remote(application) &&
      g_application_get_dbus_connection(application) == nullptr) {
    self.instance_lock = gtk::InstanceLock::acquire_or_notify(identifier);
    if (!self.instance_lock) return 0;
  }

  // A later start only activates the running instance and ends with 0.
  const int loop_status = g_application_run(application, 0, nullptr);
  // A start from now on could no longer be acted on here: it waits for the
  // lock, which goes once the exit hook is done.
  if (self.instance_lock) self.instance_lock->stop_listening();
  if (self.application != nullptr) {
    self.application->end_loop();
    if (self.hooks.exit) self.hooks.exit(*self.application);
  }
  self.instance_lock.reset();
  return self.status != 0 ? self.status : loop_status;
}

}  // namespace shell_platform
