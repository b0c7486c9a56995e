/* A person's input in a Wayland session, for the tests.
 *
 *   orlo-wayland-input type KEY...   types the keys (keysym names) one after
 *                                    the other, each pressed and released at
 *                                    once, Shift held for the upper level
 *   orlo-wayland-input token         prints an activation token, as a
 *                                    desktop's launcher hands to a program
 *
 * The keyboard carries the standard layout (evdev rules, pc105, us) the way a
 * plugged-in keyboard does, so every key sits at its usual keycode: toolkits
 * look keys up in the layout, and a layout made of only the typed keys puts
 * the last one where such look-ups miss it. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "xdg-activation-v1-client-protocol.h"

/* Filled by on_global during the first roundtrip in main. One that is still NULL afterwards was
   not advertised by the compositor, which type_keys and print_token check before use. */
static struct wl_seat* seat;
static struct zwp_virtual_keyboard_manager_v1* keyboards;
static struct xdg_activation_v1* activation;

static void on_global(void* data, struct wl_registry* registry, uint32_t name,
                      const char* interface, uint32_t version) {
  (void)data;
  (void)version;
  /* The NULL test keeps the first seat when the compositor announces several. Everything is bound
     at version 1, so requests added in later versions must not be used on these objects. */
  if (strcmp(interface, wl_seat_interface.name) == 0 && seat == NULL)
    seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
  else if (strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
    keyboards = wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
  else if (strcmp(interface, xdg_activation_v1_interface.name) == 0)
    activation = wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1);
}

/* Does nothing, but must exist: libwayland aborts when an event arrives whose listener entry is
   NULL. */
static void on_global_remove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}

static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

/* Milliseconds on the monotonic clock, cut to the 32 bits a key event carries, so the value wraps
   after about 49 days. */
static uint32_t now_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (uint32_t)(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

/* The keycode and level that give `keysym` in the first layout. */
static int find_key(struct xkb_keymap* keymap, xkb_keysym_t keysym, xkb_keycode_t* code,
                    xkb_level_index_t* level) {
  /* Levels form the outer loop so that a key giving the keysym without Shift wins over any key
     that needs it. For "A" the pass over level 0 finds nothing, and the pass over level 1 stops at
     the key that gives "a" unshifted. */
  for (xkb_level_index_t wanted = 0; wanted < 2; ++wanted) {
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap);
         ++key) {
      const xkb_keysym_t* syms;
      if (xkb_keymap_key_get_syms_by_level(keymap, key, 0, wanted, &syms) == 1 &&
          syms[0] == keysym) {
        *code = key;
        *level = wanted;
        return 1;
      }
    }
  }
  return 0;
}

/* Resolves every name before the virtual keyboard is created, so one unknown name fails the run
   with nothing typed. Returns the process's exit status. */
static int type_keys(struct wl_display* display, int count, char** names) {
  if (keyboards == NULL || seat == NULL) {
    fputs("the compositor offers no virtual keyboard\n", stderr);
    return 1;
  }
  struct xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  struct xkb_rule_names layout = {"evdev", "pc105", "us", "", ""};
  struct xkb_keymap* keymap =
      xkb_keymap_new_from_names(context, &layout, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (keymap == NULL) {
    fputs("cannot compile the keyboard layout\n", stderr);
    return 1;
  }
  /* main requires at least one KEY, so count is never zero here and the arrays have a valid
     length. */
  xkb_keycode_t codes[count];
  xkb_level_index_t levels[count];
  for (int i = 0; i < count; ++i) {
    const xkb_keysym_t keysym = xkb_keysym_from_name(names[i], XKB_KEYSYM_NO_FLAGS);
    if (keysym == XKB_KEY_NoSymbol || !find_key(keymap, keysym, &codes[i], &levels[i])) {
      fprintf(stderr, "no key gives %s\n", names[i]);
      return 1;
    }
  }
  /* The modifiers request takes a bit mask, not an index: index 0 becomes mask 1. */
  const xkb_mod_mask_t shift = 1u << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);

  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  /* The size includes the terminating NUL, because the keymap is shared as a NUL-terminated
     string. */
  const size_t size = strlen(text) + 1;
  const int fd = memfd_create("keymap", MFD_CLOEXEC);
  if (fd < 0 || write(fd, text, size) != (ssize_t)size) {
    perror("keymap");
    return 1;
  }
  free(text);

  struct zwp_virtual_keyboard_v1* keyboard =
      zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboards, seat);
  /* The protocol demands a keymap before the first key or modifiers request; sending those earlier
     is a protocol error. */
  zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, (uint32_t)size);
  wl_display_roundtrip(display);
  for (int i = 0; i < count; ++i) {
    /* XKB keycodes are the evdev codes plus 8, and the protocol wants evdev codes: the A key is 38
       in the keymap and 30 here. */
    const uint32_t evdev = codes[i] - 8;
    /* Shift is sent as modifier state rather than as a key press. The state lasts until replaced,
       so it is cleared after the release; otherwise the next key would be shifted too. */
    if (levels[i] == 1) zwp_virtual_keyboard_v1_modifiers(keyboard, shift, 0, 0, 0);
    zwp_virtual_keyboard_v1_key(keyboard, now_ms(), evdev, WL_KEYBOARD_KEY_STATE_PRESSED);
    zwp_virtual_keyboard_v1_key(keyboard, now_ms(), evdev, WL_KEYBOARD_KEY_STATE_RELEASED);
    if (levels[i] == 1) zwp_virtual_keyboard_v1_modifiers(keyboard, 0, 0, 0, 0);
  }
  /* Waits until the compositor has handled the queued keys before the keyboard goes away. The
     second roundtrip does the same for the destroy request, since disconnecting does not flush
     what is still queued. */
  wl_display_roundtrip(display);
  zwp_virtual_keyboard_v1_destroy(keyboard);
  wl_display_roundtrip(display);
  close(fd);
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);
  return 0;
}

/* The string belongs to libwayland and lasts just for the callback, hence the copy. data is the
   address of print_token's local value, which frees the copy. */
static void on_token_done(void* data, struct xdg_activation_token_v1* token, const char* value) {
  (void)token;
  *(char**)data = strdup(value);
}

static const struct xdg_activation_token_v1_listener token_listener = {on_token_done};

static int print_token(struct wl_display* display) {
  if (activation == NULL) {
    fputs("the compositor offers no window activation\n", stderr);
    return 1;
  }
  char* value = NULL;
  struct xdg_activation_token_v1* token = xdg_activation_v1_get_activation_token(activation);
  xdg_activation_token_v1_add_listener(token, &token_listener, &value);
  xdg_activation_token_v1_commit(token);
  /* Dispatches events until on_token_done sets value. A negative result means the connection
     failed, which leaves value NULL and ends in status 1. */
  while (value == NULL && wl_display_dispatch(display) >= 0) {
  }
  if (value == NULL) return 1;
  puts(value);
  free(value);
  xdg_activation_token_v1_destroy(token);
  return 0;
}

int main(int argc, char** argv) {
  const int typing = argc >= 3 && strcmp(argv[1], "type") == 0;
  if (!typing && !(argc == 2 && strcmp(argv[1], "token") == 0)) {
    fputs("usage: orlo-wayland-input type KEY... | token\n", stderr);
    return 2;
  }
  struct wl_display* display = wl_display_connect(NULL);
  if (display == NULL) {
    fputs("cannot connect to the Wayland display\n", stderr);
    return 1;
  }
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, NULL);
  /* The registry announces its globals as events, so this roundtrip must finish before either
     command looks at the static pointers. */
  wl_display_roundtrip(display);
  const int status = typing ? type_keys(display, argc - 2, argv + 2) : print_token(display);
  wl_display_disconnect(display);
  return status;
}
