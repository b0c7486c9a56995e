// What a window does when its page's process ends or its page stops
// answering, with the platform's test double: what it loads, when, what it
// asks, and what the diagnostics report hears of it.
#include "recovery/page_care.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "diagnostics/window_events.hpp"
#include "fake_application.hpp"
#include "temp_dir.hpp"

namespace shell_core::recovery {
namespace {

using namespace std::chrono_literals;
using shell_platform::PageEnd;
using shell_platform::Reply;

const std::string kOrders = "http://10.0.0.5:4200/orders";
const std::string kQuestion = "ask main: " + std::string(kNotAnswering);

class PageCareTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(app.state().manage(events)); }

  void open(Attendance attendance) {
    shell_platform::WindowOptions options;
    options.label = "main";
    options.url = "orlo://app/index.html";
    ASSERT_TRUE(app.create_window(options));
    (void)app.navigate("main", kOrders);
    handler = page_care_handler(
        app, WindowCare{
                 .label = "main",
                 .attendance = attendance,
                 .way_back = [](const std::string& url) { return "back-to:" + url; },
                 .stopped_page =
                     [](const std::string& url, outage::StopReason reason) {
                       return "stopped:" + std::to_string(static_cast<int>(reason)) + ":" + url;
                     },
                 .first_page = "orlo://app/index.html",
             });
  }

  // The page's process ends while the window shows `url`.
  void dies(const std::string& url, PageEnd why = PageEnd::crashed) {
    (void)app.navigate("main", url);
    handler.ended(why, url);
  }

  std::string shown() { return app.current_url("main").value(); }

  bool logged(const std::string& entry) {
    const auto log = app.log();
    return std::find(log.begin(), log.end(), entry) != log.end();
  }

  int count(const std::string& entry) {
    const auto log = app.log();
    return static_cast<int>(std::count(log.begin(), log.end(), entry));
  }

  // Runs what the question's thread hands back to the loop until `done`
  // holds: the reply may come back at any moment.
  template <class Done>
  bool handed_back(Done done) {
    for (int round = 0; round < 5000; ++round) {
      app.run_dispatched();
      if (done()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  orlo_test::TempDir temp;
  orlo_test::FakeApplication app{temp.path()};
  std::shared_ptr<diagnostics::WindowEvents> events = std::make_shared<diagnostics::WindowEvents>();
  shell_platform::PageProcessHandler handler;
};

TEST_F(PageCareTest, AServerPageComesBackByItsWayBackAndTheShellsOwnPageLoadsAgain) {
  open(Attendance::attended);
  struct Case {
    std::string url;
    PageEnd why;
    std::string next;
    std::string what;
  };
  const Case cases[] = {
      {kOrders, PageEnd::crashed, "back-to:" + kOrders, "the page's process crashed at " + kOrders},
      {"orlo://app/index.html?outage=1", PageEnd::out_of_memory, "orlo://app/index.html?outage=1",
       "the page's process ran out of memory at orlo://app/index.html?outage=1"},
  };
  for (const auto& c : cases) {
    dies(c.url, c.why);
    EXPECT_EQ(shown(), c.next) << c.url;
    EXPECT_EQ(events->list().back().what, c.what);
    EXPECT_EQ(events->list().back().outcome, "showed " + c.next);
  }
  // No page yet: the window's first one.
  handler = {};
  (void)app.close_window("main");
  open(Attendance::unattended);
  handler.ended(PageEnd::ended, "");
  EXPECT_EQ(shown(), "orlo://app/index.html");
  EXPECT_EQ(events->list().back().what, "the page's process was ended");
}

TEST_F(PageCareTest, APageThatKeepsDyingShowsTheStoppedPageToAPerson) {
  open(Attendance::attended);
  dies(kOrders);
  dies(kOrders);
  EXPECT_EQ(shown(), "back-to:" + kOrders);
  dies(kOrders, PageEnd::out_of_memory);
  EXPECT_EQ(shown(), "stopped:1:" + kOrders);
  // Should the stopped page die as well, it comes back after a pause.
  const std::string stopped = shown();
  dies(stopped);
  EXPECT_EQ(shown(), stopped);
  EXPECT_EQ(events->list().back().outcome, "showing stopped:0:" + stopped + " in 5 s");
  const auto before = app.log().size();
  app.advance(4999ms);
  EXPECT_EQ(app.log().size(), before);
  app.advance(1ms);
  EXPECT_EQ(app.log().back(), "navigate main stopped:0:" + stopped);
  EXPECT_EQ(events->list().back().outcome, "showed stopped:0:" + stopped + " after 5 s");
}

TEST_F(PageCareTest, ADisplayKeepsTryingWithLongerPausesUnlessItMovedOnMeanwhile) {
  open(Attendance::unattended);
  dies(kOrders);
  dies(kOrders);
  dies(kOrders);
  EXPECT_EQ(shown(), kOrders) << "the third death waits";
  app.advance(5s);
  EXPECT_EQ(shown(), "back-to:" + kOrders);
  dies(kOrders);
  app.advance(9s);
  EXPECT_EQ(shown(), kOrders);
  app.advance(1s);
  EXPECT_EQ(shown(), "back-to:" + kOrders);

  // A page loaded meanwhile by other means is left where it is.
  dies(kOrders);
  (void)app.navigate("main", "orlo://app/index.html#technician");
  app.advance(60s);
  EXPECT_EQ(shown(), "orlo://app/index.html#technician");
}

TEST_F(PageCareTest, APersonIsAskedOnlyOnceThePageHasNotAnsweredForTenSeconds) {
  open(Attendance::attended);
  // Busy for a few seconds: nothing.
  handler.answering(false);
  app.advance(9s);
  handler.answering(true);
  app.advance(60s);
  EXPECT_FALSE(logged(kQuestion));
  EXPECT_TRUE(events->list().empty());

  // Reload: the page's process is ended and the page loaded again.
  app.queue_reply(Reply::second);
  handler.answering(false);
  app.advance(10s);
  EXPECT_TRUE(handed_back([&] { return logged("restart main"); }));
  EXPECT_TRUE(logged(kQuestion));
  const auto list = events->list();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].what, "the page stopped answering at " + kOrders);
  EXPECT_EQ(list[0].outcome, "asked whether to wait or reload");
  EXPECT_EQ(list[1].outcome, "reloaded: the person chose Reload");
  const auto question = app.dialogs().back();
  EXPECT_EQ(question.first_button, "Wait");
  EXPECT_EQ(question.second_button, "Reload");
}

TEST_F(PageCareTest, WaitAsksAgainLaterAndAnAnswerClosesTheQuestion) {
  open(Attendance::attended);
  app.queue_reply(Reply::first);
  handler.answering(false);
  app.advance(10s);
  EXPECT_TRUE(handed_back([&] { return events->list().size() == 2; }));
  EXPECT_EQ(events->list().back().outcome, "waiting: the person chose Wait");
  EXPECT_FALSE(logged("restart main"));

  // Asked again ten seconds on; no reply this time, and the page answers.
  app.advance(10s);
  EXPECT_TRUE(app.wait_for_dialogs(2, 5s));
  handler.answering(true);
  EXPECT_TRUE(app.wait_for_log("withdrawn main", 5s));
  // The question's thread hands its reply back before it ends.
  EXPECT_TRUE(app.run_next_dispatched(5s));
  EXPECT_FALSE(logged("restart main"));
  EXPECT_EQ(events->list().back().what, "the page that stopped answering");
  EXPECT_EQ(events->list().back().outcome.rfind("answers again after ", 0), 0u);
}

TEST_F(PageCareTest, AQuestionClosesWhenThePagesProcessEnds) {
  open(Attendance::attended);
  handler.answering(false);
  app.advance(10s);
  EXPECT_TRUE(app.wait_for_dialogs(1, 5s));
  dies(kOrders);
  EXPECT_TRUE(app.wait_for_log("withdrawn main", 5s));
  // The question's thread hands its reply back before it ends.
  EXPECT_TRUE(app.run_next_dispatched(5s));
  EXPECT_FALSE(logged("restart main"));
  EXPECT_EQ(shown(), "back-to:" + kOrders);
}

TEST_F(PageCareTest, ADisplayReloadsItselfAfterThirtySecondsWithoutAnAnswer) {
  open(Attendance::unattended);
  handler.answering(false);
  app.advance(29s);
  handler.answering(true);
  app.advance(60s);
  EXPECT_FALSE(logged("restart main"));

  handler.answering(false);
  app.advance(30s);
  EXPECT_TRUE(logged("restart main"));
  EXPECT_TRUE(app.dialogs().empty()) << "a display asks nobody";
  EXPECT_EQ(events->list().back().outcome, "reloaded after 30 s without an answer");
}

}  // namespace
}  // namespace shell_core::recovery
