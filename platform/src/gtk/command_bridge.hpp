// The page side and the native side of the command bridge.
//
// Page scripts never see the native message handler: it lives in a separate
// script world, where a small relay is injected only into the application's
// own top-level pages. The page's `window.__ORLO_BRIDGE__` talks to the relay
// through DOM events carrying JSON text. Pages of other origins, and frames,
// get no relay, so their events reach nothing; the native side checks the
// view's address once more before it calls the command handler.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell_platform/platform.hpp"

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;

namespace shell_platform::gtk {

// The script world of the relay, also used to deliver application events.
inline constexpr const char* kBridgeWorld = "orlo-bridge";

inline constexpr const char* kForeignPageRejection = "command bridge is not available to this page";

// The application's command handler with the application bound in.
using PageCommands = std::function<CommandReply(std::string_view name, std::string_view args_json)>;

class CommandBridge {
 public:
  // Adds the bridge's scripts to `manager` and answers its messages with
  // `commands`, for pages shown in `view`, which must outlive the bridge;
  // the bridge holds a reference on `manager`. With `allowed`, every command
  // not named there is refused.
  CommandBridge(WebKitUserContentManager* manager, WebKitWebView* view,
                const PageCommands* commands,
                std::optional<std::vector<std::string>> allowed = std::nullopt);
  ~CommandBridge();
  CommandBridge(const CommandBridge&) = delete;
  CommandBridge& operator=(const CommandBridge&) = delete;

  // Handles one message (JSON text from the relay) and answers it.
  CommandReply answer(std::string_view message) const;

  WebKitWebView* view() const { return view_; }

 private:
  WebKitUserContentManager* manager_;
  WebKitWebView* view_;
  const PageCommands* commands_;
  std::optional<std::vector<std::string>> allowed_;
};

// A script for the bridge world that hands an application event to the page's
// listeners; it does nothing in a page without the relay.
std::string event_delivery_script(std::string_view event, std::string_view json_payload);

}  // namespace shell_platform::gtk
