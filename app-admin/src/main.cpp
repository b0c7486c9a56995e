// The admin program: the shell core in the admin role on the GTK runtime.
#include "lib/run.hpp"
#include "shell_platform/gtk_runtime.hpp"

int main() {
  shell_platform::GtkRuntime runtime;
  return shell_core::run(shell_core::state::Role::admin, runtime);
}
