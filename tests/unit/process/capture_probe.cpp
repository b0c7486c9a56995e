// Plays the admin shell in the console tests: starts `sh -c <script>` and
// captures both of its streams into <log> with the two readers, as the
// supervisor does. Once both pipes have ended it waits for its standard
// input to end, so that a test reading its console decides when it goes.
// The probe's own standard output and error are the console the test hands it.
//
//   capture_probe <log> <script>
#include <unistd.h>

#include "capture_child.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  if (!orlo_test::capture_child(argv[2], argv[1],
                                std::make_shared<shell_core::process::MilestoneList>())) {
    return 1;
  }
  char ignored[64];
  while (::read(STDIN_FILENO, ignored, sizeof ignored) > 0) {
  }
  return 0;
}
