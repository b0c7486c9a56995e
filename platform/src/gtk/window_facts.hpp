// What other threads may learn about the windows without waking the event
// loop: whether a window of a label exists, the address its page shows and
// whether it is full-screen. The loop thread writes each change as it makes
// it; a thread that asks once a second (the admin's menu follows its windows
// so) then costs the loop nothing.
//
// Any thread.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace shell_platform::gtk {

class WindowFacts {
 public:
  struct Facts {
    std::optional<std::string> url;
    bool fullscreen = false;
  };

  void set(const std::string& label, Facts facts);
  void erase(std::string_view label);
  // Nothing when no window has the label.
  std::optional<Facts> find(std::string_view label) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Facts, std::less<>> facts_;
};

}  // namespace shell_platform::gtk
