// Keeps the screen awake for one window: while held, the desktop neither
// starts its screen saver nor blanks or powers down the screen.
//
// Each desktop is asked the way it listens: the session manager (GNOME, or a
// desktop portal) through the application; a Wayland compositor through the
// idle-inhibit protocol on the window's surface; the X server's own saver and
// power saving by suspending them. Whatever does not answer is left alone.
// Loop thread only.
#pragma once

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;
struct zwp_idle_inhibitor_v1;

namespace shell_platform::gtk {

class IdleInhibitor {
 public:
  IdleInhibitor(GtkApplication* application, GtkWindow* window);
  ~IdleInhibitor();
  IdleInhibitor(const IdleInhibitor&) = delete;
  IdleInhibitor& operator=(const IdleInhibitor&) = delete;

  // Holds or lets go. A window that goes away lets go by itself.
  void hold(bool wanted);
  bool held() const { return held_; }

 private:
  void acquire();
  void release();
  static void on_unrealize(void* widget, void* self);

  GtkApplication* application_;
  GtkWindow* window_;
  bool held_ = false;
  unsigned session_cookie_ = 0;
  zwp_idle_inhibitor_v1* surface_inhibitor_ = nullptr;
  bool x_saver_suspended_ = false;
};

}  // namespace shell_platform::gtk
