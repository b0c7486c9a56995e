// A window whose server stops answering without refusing: after 10 s of a
// waiting load the shell asks the server's health itself, and only a server
// that does not answer healthy sends the window to the outage page.
#include "outage/silent_server.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "diagnostics/window_events.hpp"
#include "fake_application.hpp"
#include "temp_dir.hpp"

namespace shell_core::outage {
namespace {

using namespace std::chrono_literals;
using shell_platform::HttpAnswer;

const std::string kServer = "http://10.0.0.5:4200";
const std::string kHealth = "http://10.0.0.5:4200/api/health";
const HttpAnswer kHealthy{200, R"({"status":"ok","service":"orlo-shop-server"})"};

class SilentServer : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto folder = temp.path() / "config" / "app.orlo.client";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "shell-config.json")
        << R"({"serverUrl": ")" << kServer << R"(", "serverLaunch": null})";
    ASSERT_TRUE(app.state().manage(events));
    shell_platform::WindowOptions options;
    options.label = "main";
    options.url = app.page_url("index.html");
    ASSERT_TRUE(app.create_window(options));
    handler =
        watch_server(app, "main",
                     std::make_shared<ServerReach>(
                         app, main_window_server(app, state::Role::client), OutageWindow::main));
    handler.answered(kServer + "/");
  }

  std::vector<std::string> navigations() const {
    std::vector<std::string> found;
    for (const auto& entry : app.log()) {
      if (entry.starts_with("navigate ")) found.push_back(entry);
    }
    return found;
  }

  orlo_test::TempDir temp;
  orlo_test::FakeApplication app{temp.path()};
  std::shared_ptr<diagnostics::WindowEvents> events = std::make_shared<diagnostics::WindowEvents>();
  shell_platform::ServerReachHandler handler;
};

TEST_F(SilentServer, OnlyAHealthCheckThatFailsSendsTheWindowToTheOutagePage) {
  struct Case {
    std::string why;
    std::optional<HttpAnswer> answer;
    bool left_alone;
  };
  const Case cases[] = {
      {"healthy", kHealthy, true},
      {"in recovery mode", HttpAnswer{503, R"({"status":"recovery","service":"orlo-shop-server"})"},
       true},
      {"no answer in time", std::nullopt, false},
      {"something else answers", HttpAnswer{200, "<html></html>"}, false},
      {"an error status", HttpAnswer{502, "Bad Gateway"}, false},
  };
  for (const auto& c : cases) {
    const auto before = navigations().size();
    handler.waiting(kServer + "/orders");
    app.advance(9999ms);
    EXPECT_TRUE(app.pending_fetches().empty()) << c.why << ": not before 10 s";
    app.advance(1ms);
    ASSERT_EQ(app.pending_fetches(), std::vector<std::string>{kHealth}) << c.why;
    app.finish_fetch(c.answer);
    if (c.left_alone) {
      EXPECT_EQ(navigations().size(), before) << c.why;
    } else {
      ASSERT_EQ(navigations().size(), before + 1) << c.why;
      EXPECT_EQ(navigations().back(),
                "navigate main orlo://app/index.html?outage=1&return=http%3A%2F%2F10.0.0.5%3A4200%"
                "2Forders")
          << c.why;
    }
    handler.settled();
    app.advance(60s);
    EXPECT_TRUE(app.pending_fetches().empty()) << c.why << ": a settled load is not checked";
    handler.answered(kServer + "/");
  }
  ASSERT_EQ(events->list().size(), 3u);
  EXPECT_EQ(events->list()[0].window, "main");
  EXPECT_EQ(events->list()[0].what,
            "no answer from http://10.0.0.5:4200/orders for 10 s, nor from the server's health "
            "check");
}

TEST_F(SilentServer, ASlowButHealthyServerIsAskedAgainWhileTheLoadWaits) {
  handler.waiting(kServer + "/orders");
  for (int round = 0; round < 3; ++round) {
    app.advance(10s);
    ASSERT_EQ(app.pending_fetches().size(), 1u) << round;
    app.finish_fetch(kHealthy);
  }
  EXPECT_TRUE(navigations().empty());
  // The link goes down now: the next check finds no server.
  app.advance(10s);
  app.finish_fetch(std::nullopt);
  EXPECT_EQ(navigations().size(), 1u);
}

TEST_F(SilentServer, ALoadThatSettlesMeanwhileIsLeftAlone) {
  // Settled before the check.
  handler.waiting(kServer + "/orders");
  app.advance(5s);
  handler.settled();
  app.advance(10s);
  EXPECT_TRUE(app.pending_fetches().empty());

  // Settled while the health check runs, or given up for another load.
  for (const bool replaced : {false, true}) {
    handler.waiting(kServer + "/orders");
    app.advance(10s);
    ASSERT_EQ(app.pending_fetches().size(), 1u);
    if (replaced) {
      handler.settled();
      handler.waiting(kServer + "/other");
    } else {
      handler.settled();
    }
    app.finish_fetch(std::nullopt);
    EXPECT_TRUE(navigations().empty()) << replaced;
    handler.settled();
  }
}

TEST_F(SilentServer, LoadsOfOtherServersAreNotTheShellsToJudge) {
  for (const std::string url :
       {"http://10.0.0.6:4200/", "https://10.0.0.5:4200/", "http://example.invalid/page"}) {
    handler.waiting(url);
    app.advance(30s);
    EXPECT_TRUE(app.pending_fetches().empty()) << url;
    handler.settled();
  }
}

TEST_F(SilentServer, AWindowThatIsGoneChecksNothing) {
  handler.waiting(kServer + "/orders");
  handler = {};
  app.advance(10s);
  EXPECT_TRUE(app.pending_fetches().empty());
}

}  // namespace
}  // namespace shell_core::outage
