// orlo-keyfile-value FILE GROUP KEY
// Prints the value of KEY in [GROUP] of FILE as GLib's key file parser reads
// it (LightDM, GDM and AccountsService read their settings with it). Exits 1
// when the file does not parse, 2 when the key is not there.
#include <glib.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: orlo-keyfile-value FILE GROUP KEY\n");
    return 64;
  }
  GKeyFile* file = g_key_file_new();
  GError* error = NULL;
  if (!g_key_file_load_from_file(file, argv[1], G_KEY_FILE_NONE, &error)) {
    fprintf(stderr, "%s: %s\n", argv[1], error->message);
    return 1;
  }
  gchar* value = g_key_file_get_value(file, argv[2], argv[3], &error);
  if (value == NULL) {
    fprintf(stderr, "%s\n", error->message);
    return 2;
  }
  printf("%s\n", value);
  g_free(value);
  g_key_file_free(file);
  return 0;
}
