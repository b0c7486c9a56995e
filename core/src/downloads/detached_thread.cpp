/*
 * Starts the thread and lets go of it at once, turning a refused start into false.
 */
#include "downloads/detached_thread.hpp"

#include <system_error>
#include <thread>

namespace shell_core::downloads {

bool start_detached(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace shell_core::downloads
