/*
 * Turns two signals about a window's page, that its process ended and that it stopped or resumed
 * answering, into navigations, questions and reloads. The handlers own one PageCare; timers and
 * the question's thread hold it weakly and carry the episode number they began in, so a late one
 * that meets a newer episode does nothing. A death goes to PageDeaths, which picks the page and
 * the delay. Silence goes through a timer to a question or a reload, depending on attendance. The
 * two functions at the end fill in a window's options and differ in where a dead page is sent.
 */
#include "recovery/page_care.hpp"

#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <system_error>
#include <thread>

#include "diagnostics/window_events.hpp"
#include "outage/silent_server.hpp"

namespace shell_core::recovery {
namespace {

using shell_platform::PageEnd;
using Clock = std::chrono::steady_clock;

std::string ended_what(PageEnd why, const std::string& url) {
  const std::string at = url.empty() ? "" : " at " + url;
  switch (why) {
    case PageEnd::out_of_memory:
      return "the page's process ran out of memory" + at;
    case PageEnd::ended:
      return "the page's process was ended" + at;
    case PageEnd::crashed:
      break;
  }
  return "the page's process crashed" + at;
}

outage::StopReason stop_reason(PageEnd why) {
  switch (why) {
    case PageEnd::out_of_memory:
      return outage::StopReason::memory;
    case PageEnd::ended:
      return outage::StopReason::ended;
    case PageEnd::crashed:
      break;
  }
  return outage::StopReason::crashed;
}

bool is_web_address(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

// Whole seconds, cut off rather than rounded: 1999 ms reads "1 s".
std::string seconds(std::chrono::milliseconds length) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(length).count()) + " s";
}

// One window's care. Event loop thread only, but for the question's thread,
// which only asks and hands the reply back to the loop.
class PageCare : public std::enable_shared_from_this<PageCare> {
 public:
  // `deaths_` reads `care_`, not the moved-from parameter, so `care_` must stay declared before
  // `deaths_`.
  PageCare(shell_platform::Application& app, WindowCare care)
      : app_(app), care_(std::move(care)), deaths_(care_.attendance) {}

  ~PageCare() {
    // A question still open closes with its window.
    question_.request_stop();
  }

  // Silence is forgotten first, which withdraws an open question and disarms older timers. In an
  // attended window, deaths one and two within five minutes go the way back at once, the third
  // shows the stopped page at once, the fourth after 5 s and the fifth after 10 s.
  void ended(PageEnd why, const std::string& url) {
    forget_silence();
    const Comeback comeback = deaths_.died(Clock::now());
    const std::string dead = url.empty() ? care_.first_page : url;
    // A server's page comes back by way of the bootstrap page, which checks
    // the server first; the shell's own pages load again as they were.
    const std::string next = comeback.page == Comeback::Page::stopped
                                 ? care_.stopped_page(dead, stop_reason(why))
                             : is_web_address(dead) ? care_.way_back(dead)
                                                    : dead;
    if (comeback.delay == std::chrono::milliseconds::zero()) {
      (void)app_.navigate(care_.label, next);
      note(ended_what(why, url), "showed " + next);
      return;
    }
    note(ended_what(why, url), "showing " + next + " in " + seconds(comeback.delay));
    // Unless the window has moved on meanwhile (a person chose a menu item).
    app_.dispatch_after(comeback.delay, [care = weak_from_this(), episode = episode_, url, next,
                                         delay = comeback.delay] {
      auto live = care.lock();
      if (!live || live->episode_ != episode) return;
      // A view whose process ended may have forgotten its address.
      const auto shown = live->app_.current_url(live->care_.label);
      // Only a known address other than the one that died cancels the comeback; an unknown or
      // empty one lets it go on.
      if (shown && !shown.value().empty() && shown.value() != url) return;
      (void)live->app_.navigate(live->care_.label, next);
      live->note("the page's process had ended", "showed " + next + " after " + seconds(delay));
    });
  }

  void answering(bool answering) {
    if (answering) {
      answers_again();
      return;
    }
    // Must come before the lines below: it clears `silent_since_` and raises the episode that
    // act_after() captures. A repeated report of silence therefore starts the wait afresh.
    forget_silence();
    silent_since_ = Clock::now();
    silent_at_ = current_url();
    const auto wait = care_.attendance == Attendance::attended
                          ? std::chrono::milliseconds(kAskAfter)
                          : std::chrono::milliseconds(kReloadAfter);
    act_after(wait);
  }

 private:
  // Every change of the page's state begins a new episode: what was waiting
  // for the old one does nothing.
  void forget_silence() {
    ++episode_;
    silent_since_.reset();
    // Has no effect when no question is open. A stopped source cannot be used again, so ask() puts
    // in a new one for each question.
    question_.request_stop();
  }

  void answers_again() {
    // Nothing is tracked once ended() or restart() has cleared the silence, so an answer after
    // those adds no note.
    if (!silent_since_) return;
    // Measured before forget_silence() resets the starting time.
    const auto silent_for =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *silent_since_);
    const bool asked = asked_;
    forget_silence();
    if (asked)
      note("the page that stopped answering", "answers again after " + seconds(silent_for));
  }

  // Fires once per call. After a "Wait" reply, replied() calls it again in the same episode, so
  // asking and waiting alternate until the page answers, ends or is reloaded.
  void act_after(std::chrono::milliseconds wait) {
    asked_ = false;
    app_.dispatch_after(wait, [care = weak_from_this(), episode = episode_] {
      auto live = care.lock();
      if (!live || live->episode_ != episode) return;
      if (live->care_.attendance == Attendance::attended) {
        live->ask(episode);
      } else {
        live->restart("reloaded after " + seconds(kReloadAfter) + " without an answer");
      }
    });
  }

  // The thread is detached and gets copies of what it needs, except for the application, which it
  // holds by reference and which must outlive it.
  void ask(std::uint64_t episode) {
    asked_ = true;
    note("the page stopped answering" + at(silent_at_), "asked whether to wait or reload");
    std::stop_source question;
    try {
      // Waits for the person on a thread of its own; the reply comes back
      // to the loop.
      std::thread([&app = app_, label = care_.label, care = weak_from_this(), episode,
                   withdraw = question.get_token()] {
        const auto reply = app.ask_about(label, kNotAnswering, shell_platform::DialogKind::warning,
                                         kWait, kReload, withdraw);
        // The weak pointer is locked here, on the loop. Locking it on the question's thread could
        // make that thread the last owner and run the destructor there.
        app.dispatch([care, episode, reply] {
          if (auto live = care.lock()) live->replied(episode, reply);
        });
      }).detach();
      // Kept once the thread has started. The thread's token shares this source's state, which is
      // how forget_silence() and the destructor reach the open question.
      question_ = std::move(question);
    } catch (const std::system_error& error) {
      std::cerr << "orlo: cannot ask about the page that stopped answering: " << error.what()
                << '\n';
    }
  }

  void replied(std::uint64_t episode, shell_platform::Reply reply) {
    if (episode != episode_) return;  // withdrawn: the page answers again, or ended
    if (reply == shell_platform::Reply::second) {
      restart("reloaded: the person chose " + std::string(kReload));
      return;
    }
    // Wait, or the question closed otherwise: asked again after a while.
    note("the page that stopped answering", "waiting: the person chose " + std::string(kWait));
    // The episode and `silent_since_` stay as they are, so a length reported later counts from the
    // start of the silence, not from the last question.
    act_after(kAskAfter);
  }

  void restart(const std::string& outcome) {
    const std::string url = silent_at_;
    // Before the restart, so that the fresh page's first answer finds no silence to report.
    forget_silence();
    (void)app_.restart_page(care_.label);
    note("the page stopped answering" + at(url), outcome);
  }

  // An empty string stands for an address that could not be read; at() then leaves the place out
  // of the note.
  std::string current_url() {
    auto shown = app_.current_url(care_.label);
    return shown ? shown.value() : std::string();
  }

  static std::string at(const std::string& url) { return url.empty() ? "" : " at " + url; }

  void note(std::string what, std::string outcome) {
    // Without a WindowEvents in the application's state, the note is dropped.
    if (auto events = app_.state().get<diagnostics::WindowEvents>()) {
      events->add(care_.label, std::move(what), std::move(outcome));
    }
  }

  shell_platform::Application& app_;
  WindowCare care_;
  PageDeaths deaths_;
  // Only ever raised; work that was put off compares its copy with this before acting.
  std::uint64_t episode_ = 0;
  std::optional<Clock::time_point> silent_since_;
  std::string silent_at_;
  bool asked_ = false;
  std::stop_source question_;
};

}  // namespace

shell_platform::PageProcessHandler page_care_handler(shell_platform::Application& app,
                                                     WindowCare care) {
  shell_platform::PageProcessHandler handler;
  // Read before `care` is moved from on the next line.
  handler.quiet_when_untouched = care.attendance == Attendance::attended;
  // Has to be a shared pointer, or weak_from_this() would be empty and no timer would act. The two
  // lambdas are its lasting owners: once both are gone, the destructor withdraws an open question.
  auto watched = std::make_shared<PageCare>(app, std::move(care));
  handler.ended = [watched](PageEnd why, const std::string& url) { watched->ended(why, url); };
  handler.answering = [watched](bool answering) { watched->answering(answering); };
  return handler;
}

void care_for_server_window(shell_platform::Application& app,
                            shell_platform::WindowOptions& options, outage::ServerBase server,
                            outage::OutageWindow window, Attendance attendance) {
  // One ServerReach serves both the server watch and the page's care, and the lambdas below share
  // its ownership. Label and first address are copied from `options` here, so later changes to
  // them do not reach the care.
  auto reach = std::make_shared<outage::ServerReach>(app, std::move(server), window);
  options.on_server_reach = outage::watch_server(app, options.label, reach);
  options.on_page_process = page_care_handler(
      app, WindowCare{
               .label = options.label,
               .attendance = attendance,
               .way_back = [reach](const std::string& url) { return reach->way_back(url); },
               .stopped_page =
                   [reach](const std::string& url, outage::StopReason reason) {
                     return reach->stopped_page(url, reason);
                   },
               .first_page = options.url,
           });
}

// Being unattended, the window gets only way_back from PageDeaths, never the stopped page: the
// third death within five minutes reloads the same address after 5 s, the fourth after 10 s.
void care_for_own_page_window(shell_platform::Application& app,
                              shell_platform::WindowOptions& options) {
  options.on_page_process = page_care_handler(
      app, WindowCare{
               .label = options.label,
               .attendance = Attendance::unattended,
               .way_back = [](const std::string& url) { return url; },
               .stopped_page = [](const std::string& url, outage::StopReason) { return url; },
               .first_page = options.url,
           });
}

}  // namespace shell_core::recovery
