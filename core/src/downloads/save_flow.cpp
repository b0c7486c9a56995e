/*
 * Takes one download from dialog to final place: ask, turn the answer into a local path, move. An
 * unusable path and a failed move share the ending at the bottom.
 */
#include "downloads/save_flow.hpp"

#include <iostream>

#include "downloads/chosen_path.hpp"
#include "downloads/discard_file.hpp"
#include "downloads/move_download.hpp"
#include "downloads/save_failure.hpp"

namespace shell_core::downloads {

void save_download(shell_platform::Application& app, const std::filesystem::path& downloaded_file,
                   const std::string& clean_name) {
  const auto answer = app.choose_save_path(clean_name);
  // Cancelling is the person's choice, so no message follows.
  if (!answer) {
    discard_file(downloaded_file);
    return;
  }

  const auto destination = chosen_local_path(*answer);
  if (destination) {
    if (const auto moved = move_download(downloaded_file, *destination)) {
      // The staging folder is cleared at the next admin start.
      if (const auto& left = moved.value().source_left) {
        std::cerr << "orlo: saved " << destination->string()
                  << ", but the staged copy stays: " << *left << '\n';
      }
      return;
    }
  }

  // A failed move leaves its source behind, so the staged file has to be deleted here.
  discard_file(downloaded_file);
  app.show_message(kSaveFailureText, shell_platform::DialogKind::error);
}

}  // namespace shell_core::downloads
