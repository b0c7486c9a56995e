/* orlo-x-cursor NAME...
 * Prints which cursor the pointer shows on the X display: the name the X
 * server knows it by or, when it has none (animated cursors have none), the
 * first NAME of the cursor theme whose images match what is shown; "unknown"
 * when none does. The theme and size are those the toolkit loads cursors
 * with (the display's Xcursor settings). */
#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <stdio.h>

static int matches(const XFixesCursorImage* shown, const XcursorImage* image) {
  if (image->width != shown->width || image->height != shown->height ||
      image->xhot != shown->xhot || image->yhot != shown->yhot) {
    return 0;
  }
  for (unsigned i = 0; i < image->width * image->height; ++i) {
    if ((unsigned long)image->pixels[i] != (shown->pixels[i] & 0xffffffffUL)) return 0;
  }
  return 1;
}

int main(int argc, char** argv) {
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fputs("orlo-x-cursor: cannot open the display\n", stderr);
    return 2;
  }
  XFixesCursorImage* shown = XFixesGetCursorImage(display);
  if (shown == NULL) {
    fputs("orlo-x-cursor: the display shows no cursor image\n", stderr);
    return 2;
  }
  if (shown->name != NULL && shown->name[0] != '\0') {
    printf("%s\n", shown->name);
    return 0;
  }
  const char* theme = XcursorGetTheme(display);
  const int size = XcursorGetDefaultSize(display);
  for (int arg = 1; arg < argc; ++arg) {
    XcursorImages* images = XcursorLibraryLoadImages(argv[arg], theme, size);
    if (images == NULL) continue;
    int found = 0;
    for (int frame = 0; frame < images->nimage && !found; ++frame) {
      found = matches(shown, images->images[frame]);
    }
    XcursorImagesDestroy(images);
    if (found) {
      printf("%s\n", argv[arg]);
      return 0;
    }
  }
  printf("unknown\n");
  return 0;
}
