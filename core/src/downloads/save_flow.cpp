#include "downloads/save_flow.hpp"

#include "downloads/chosen_path.hpp"
#include "downloads/discard_file.hpp"
#include "downloads/move_download.hpp"
#include "downloads/save_failure.hpp"

namespace shell_core::downloads {

void save_download(shell_platform::Application& app, const std::filesystem::path& downloaded_file,
                   const std::string& clean_name) {
  const auto answer = app.choose_save_path(clean_name);
  if (!answer) {
    discard_file(downloaded_file);
    return;
  }

  const auto destination = chosen_local_path(*answer);
  if (destination && move_download(downloaded_file, *destination)) return;

  discard_file(downloaded_file);
  app.show_message(kSaveFailureText, shell_platform::DialogKind::error);
}

}  // namespace shell_core::downloads
