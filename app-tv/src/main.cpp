// The tv program: the shell core in the tv role on the GTK runtime.
#include "lib/run.hpp"
#include "shell_platform/gtk_runtime.hpp"

int main() {
  shell_platform::GtkRuntime runtime;
  return shell_core::run(shell_core::state::Role::tv, runtime);
}
