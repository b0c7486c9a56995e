// A window's reach handler: which of its server's answers count as reached,
// and which address a failed load sends the window to.
#include "outage/server_reach.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "fake_application.hpp"
#include "temp_dir.hpp"

namespace shell_core::outage {
namespace {

constexpr std::string_view kBootstrap = "orlo://app/index.html";

class ServerReach : public ::testing::Test {
 protected:
  void save_server(const std::string& url) {
    const auto folder = temp.path() / "config" / "app.orlo.client";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "shell-config.json")
        << R"({"serverUrl": ")" << url << R"(", "serverLaunch": null})";
  }

  orlo_test::TempDir temp;
  orlo_test::FakeApplication app{temp.path()};
};

TEST_F(ServerReach, AnOutageIsOfAServerThatAnsweredTheWindowBefore) {
  save_server("http://10.0.0.5:4200");
  auto reach =
      server_reach_handler(app, main_window_server(app, state::Role::client), OutageWindow::main);
  const std::string back = "return=http%3A%2F%2F10.0.0.5%3A4200%2Forders";

  // Never answered yet: the first connection's rules, but the way back.
  EXPECT_EQ(reach.unreachable("http://10.0.0.5:4200/orders"), std::string(kBootstrap) + "?" + back);
  // Another server's answer, and no answer at all, do not count.
  reach.answered("http://10.0.0.6:4200/");
  reach.answered("orlo://app/index.html");
  EXPECT_EQ(reach.unreachable("http://10.0.0.5:4200/"),
            std::string(kBootstrap) + "?return=http%3A%2F%2F10.0.0.5%3A4200%2F");

  reach.answered("http://10.0.0.5:4200/");
  EXPECT_EQ(reach.unreachable("http://10.0.0.5:4200/orders"),
            std::string(kBootstrap) + "?outage=1&" + back);
  // A failed load elsewhere still comes back, to the entry path.
  EXPECT_EQ(reach.unreachable("http://10.0.0.7/"), std::string(kBootstrap) + "?outage=1");

  // A newly saved server was never reached; the old one's pages are no way back.
  save_server("http://10.0.0.8:4200");
  EXPECT_EQ(reach.unreachable("http://10.0.0.5:4200/orders"), kBootstrap);
  reach.answered("http://10.0.0.8:4200/");
  EXPECT_EQ(reach.unreachable("http://10.0.0.8:4200/"),
            std::string(kBootstrap) + "?outage=1&return=http%3A%2F%2F10.0.0.8%3A4200%2F");
}

TEST_F(ServerReach, AWayBackThatFailsAgainBeforeAnyAnswerGivesWayToTheEntryPath) {
  save_server("http://10.0.0.5:4200");
  auto reach =
      server_reach_handler(app, main_window_server(app, state::Role::client), OutageWindow::main);
  reach.answered("http://10.0.0.5:4200/");
  const std::string orders = "http://10.0.0.5:4200/orders";
  const std::string back =
      std::string(kBootstrap) + "?outage=1&return=http%3A%2F%2F10.0.0.5%3A4200%2Forders";
  EXPECT_EQ(reach.unreachable(orders), back);
  // The server answered its health, but this page fails again.
  EXPECT_EQ(reach.unreachable(orders), std::string(kBootstrap) + "?outage=1");
  // A page of the server answered in between: the next failure has its way back.
  EXPECT_EQ(reach.unreachable(orders), back);
  reach.answered("http://10.0.0.5:4200/");
  EXPECT_EQ(reach.unreachable(orders), back);
}

TEST_F(ServerReach, OnlyWebAddressesComeBack) {
  auto reach =
      server_reach_handler(app, main_window_server(app, state::Role::client), OutageWindow::main);
  EXPECT_EQ(reach.unreachable("orlo://app/index.html"), std::nullopt);
  EXPECT_EQ(reach.unreachable("file:///tmp/page.html"), std::nullopt);
  // No saved address at all: back to the page, which asks for one.
  EXPECT_EQ(reach.unreachable("http://10.0.0.5:4200/"), kBootstrap);
}

TEST_F(ServerReach, TheAdminsMainWindowBelongsToItsOwnServerWhateverIsSaved) {
  save_server("http://10.0.0.5:4200");
  auto reach =
      server_reach_handler(app, main_window_server(app, state::Role::admin), OutageWindow::main);
  reach.answered("http://10.0.0.5:4200/");
  EXPECT_EQ(reach.unreachable("http://10.0.0.5:4200/admin/"), kBootstrap);
  reach.answered("http://127.0.0.1:4200/admin/login");
  EXPECT_EQ(
      reach.unreachable("http://127.0.0.1:4200/admin/orders"),
      std::string(kBootstrap) + "?outage=1&return=http%3A%2F%2F127.0.0.1%3A4200%2Fadmin%2Forders");
}

}  // namespace
}  // namespace shell_core::outage
