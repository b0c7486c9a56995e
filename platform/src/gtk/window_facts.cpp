/*
 * Keeps the latest facts of each window by label in a map behind one mutex, and hands out copies,
 * so a reader holds nothing that a later set or erase could change.
 */
#include "window_facts.hpp"

#include <utility>

namespace shell_platform::gtk {

void WindowFacts::set(const std::string& label, Facts facts) {
  std::lock_guard lock(mutex_);
  facts_.insert_or_assign(label, std::move(facts));
}

void WindowFacts::erase(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (auto found = facts_.find(label); found != facts_.end()) facts_.erase(found);
}

std::optional<WindowFacts::Facts> WindowFacts::find(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto found = facts_.find(label);
  if (found == facts_.end()) return std::nullopt;
  return found->second;
}

}  // namespace shell_platform::gtk
