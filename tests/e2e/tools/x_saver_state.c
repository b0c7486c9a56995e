/* Prints the X server's screen saver state: "on", "off" or "disabled". */
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <stdio.h>

int main(void) {
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fputs("cannot open the display\n", stderr);
    return 1;
  }
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  /* A zero result means the extension is missing, and info then holds no usable state. */
  if (info == NULL || !XScreenSaverQueryInfo(display, DefaultRootWindow(display), info)) {
    fputs("the display has no screen saver extension\n", stderr);
    return 1;
  }
  /* "disabled" is the fallback: it covers every state other than on and off, not one specific
     value. */
  puts(info->state == ScreenSaverOn ? "on" : info->state == ScreenSaverOff ? "off" : "disabled");
  XFree(info);
  XCloseDisplay(display);
  return 0;
}
