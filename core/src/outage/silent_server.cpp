/*
 * Follows a top-level load of the window's server through a chain of callbacks: a delay, a health
 * request, a verdict, then another delay or a move to the bootstrap page. Each link carries the
 * load number it began with and does nothing once that number has moved on. The callbacks hold
 * weak references, so the watch must be owned by a shared_ptr, and a pending callback does not
 * keep it alive.
 */
#include "outage/silent_server.hpp"

#include "diagnostics/window_events.hpp"
#include "outage/health_verdict.hpp"
#include "outage/http_origin.hpp"

namespace shell_core::outage {

SilentServerWatch::SilentServerWatch(shell_platform::Application& app, std::string label,
                                     std::shared_ptr<ServerReach> reach)
    : app_(app), label_(std::move(label)), reach_(std::move(reach)) {}

void SilentServerWatch::waiting(const std::string& url) {
  // Counted before the origin test, so that a load elsewhere also makes the previous load's checks
  // stale.
  ++load_;
  waiting_.reset();
  // Only the window's own server has a health route to ask.
  const auto origin = http_origin(url);
  if (!origin || origin != reach_->server_origin()) return;
  waiting_ = url;
  check_after_a_while();
}

void SilentServerWatch::settled() {
  ++load_;
  waiting_.reset();
}

void SilentServerWatch::check_after_a_while() {
  app_.dispatch_after(kCheckAfter, [watch = weak_from_this(), load = load_] {
    if (auto live = watch.lock()) live->check(load);
  });
}

void SilentServerWatch::check(std::uint64_t load) {
  if (load != load_ || !waiting_) return;
  const auto origin = reach_->server_origin();
  // The configured server may have changed during the delay; this load is then not checked again.
  if (!origin || origin != http_origin(*waiting_)) return;
  app_.fetch(health_address(*origin), kHealthLimit,
             [watch = weak_from_this(), load](std::optional<shell_platform::HttpAnswer> answer) {
               if (auto live = watch.lock()) live->judge(load, answer);
             });
}

void SilentServerWatch::judge(std::uint64_t load,
                              const std::optional<shell_platform::HttpAnswer>& answer) {
  // Tested again because the load can settle or be replaced while the health request runs.
  if (load != load_ || !waiting_) return;
  const auto verdict = health_verdict(answer);
  if (verdict == HealthVerdict::healthy || verdict == HealthVerdict::recovery) {
    check_after_a_while();
    return;
  }
  // A copy, since settling empties `waiting_` and the event text below still needs the address
  // after the navigation.
  const std::string url = *waiting_;
  const auto instead = reach_->unreachable(url);
  if (!instead) return;
  // The new load gives up the waiting one, which then settles.
  (void)app_.navigate(label_, *instead);
  if (auto events = app_.state().get<diagnostics::WindowEvents>()) {
    events->add(label_, "no answer from " + url + " for 10 s, nor from the server's health check",
                "showed " + *instead);
  }
}

shell_platform::ServerReachHandler watch_server(shell_platform::Application& app, std::string label,
                                                std::shared_ptr<ServerReach> reach) {
  auto handler = server_reach_handler(reach);
  auto silence = std::make_shared<SilentServerWatch>(app, std::move(label), reach);
  handler.waiting = [silence](const std::string& url) { silence->waiting(url); };
  handler.settled = [silence] { silence->settled(); };
  return handler;
}

}  // namespace shell_core::outage
