// Native dialogs, opened on the loop thread; the answer comes back through a
// callback so the loop never nests.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell_platform/platform.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace shell_platform::gtk {

// `done` gets the index of the pressed button, or nothing when the dialog was
// closed otherwise. `parent` may be null. Answers the dialog, which lives
// until it is answered or destroyed.
GtkWidget* open_message_dialog(GtkWindow* parent, const std::string& title, std::string_view text,
                               DialogKind kind, const std::vector<std::string>& buttons,
                               std::function<void(std::optional<std::size_t> button)> done);

// `done` gets the chosen path (or the file's address when it has no local
// path), or nothing when cancelled.
void open_save_dialog(GtkWindow* parent, const std::string& title, std::string_view suggested_name,
                      std::function<void(std::optional<std::string> chosen)> done);

}  // namespace shell_platform::gtk
