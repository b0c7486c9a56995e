// The admin shell's watchdog: a program of its own beside the shell, so that
// nothing that ends the shell by its name ends the watchdog too.
#include "os/linux/watchdog_program.hpp"

int main(int argc, char** argv) {
  return shell_core::process::run_watchdog(argc, argv);
}
