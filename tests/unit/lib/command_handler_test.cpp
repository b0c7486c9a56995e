/*
 * Runs get_config and save_config through handle_command against a real config file in a temporary
 * folder, and compares the reply and the file's bytes afterwards with tables of cases. For each
 * row, store puts the file in its starting state, app_in builds an application whose managed
 * AppState carries the role, and stored reads back what the command left. Further tests cover
 * write errors, names that match no command, duplicate names in the table, and the handler that
 * command_handler returns.
 */
#include "lib/command_handler.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "fake_application.hpp"
#include "lib/command_table.hpp"
#include "state/app_state.hpp"
#include "temp_dir.hpp"
#include "util/read_file.hpp"

namespace shell_core::lib {
namespace {

namespace fs = std::filesystem;
using state::Role;

// Stands for an absent file on both sides: store leaves nothing on disk for it, and stored returns
// it when the file cannot be read.
const std::string kNoFile = "(no file)";
// Laid out as save_config writes, with a two-space indent and no final newline, because the tests
// compare text and not parsed JSON.
const std::string kSaved =
    "{\n  \"serverUrl\": \"http://old:4200\",\n  \"serverLaunch\": \"dev\"\n}";

class Commands : public ::testing::Test {
 protected:
  // Declared before file, whose initializer calls temp.path(); members are built in declaration
  // order.
  orlo_test::TempDir temp;
  fs::path file = temp.path() / "config" / "app.orlo.client" / "shell-config.json";

  // Setup does not run here, so the AppState that the commands read is put in place by hand, with
  // an empty launch plan. No identity is passed either, so rows of different roles share the one
  // app.orlo.client file.
  std::unique_ptr<orlo_test::FakeApplication> app_in(Role role) {
    auto app = std::make_unique<orlo_test::FakeApplication>(temp.path());
    app->state().manage(std::make_shared<state::AppState>(
        state::AppState{process::Supervisor(process::LaunchPlan{}), role}));
    return app;
  }

  // Removes the whole folder first, so nothing of the row before remains. After kNoFile the folder
  // is missing too, and a successful save_config has to create it.
  void store(const std::string& content) {
    fs::remove_all(file.parent_path());
    if (content == kNoFile) return;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }

  std::string stored() const { return util::read_whole_file(file).value_or(kNoFile); }
};

struct Case {
  const char* what;
  Role role;
  std::string before;  // the file's content, or kNoFile
  std::string name;
  std::string args;
  bool ok;
  std::string body;   // JSON text of the result, or the rejection
  std::string after;  // the file's content afterwards
};

void expect(const Case& c, const shell_platform::CommandReply& reply, const std::string& after) {
  EXPECT_EQ(reply.ok, c.ok) << c.what;
  EXPECT_EQ(reply.body, c.body) << c.what;
  EXPECT_EQ(after, c.after) << c.what;
}

TEST_F(Commands, GetConfigReportsTheRoleAndTheFileAsStored) {
  // The broken row holds Dev with a capital, which is not a valid launch value: get_config then
  // answers null for both settings instead of rejecting, and leaves the file as it was.
  const Case cases[] = {
      {"no file, client", Role::client, kNoFile, "get_config", "{}", true,
       R"({"role":"client","serverUrl":null,"serverLaunch":null})", kNoFile},
      {"no file, admin", Role::admin, kNoFile, "get_config", "{}", true,
       R"({"role":"admin","serverUrl":null,"serverLaunch":null})", kNoFile},
      {"saved file, tv", Role::tv, kSaved, "get_config", "{}", true,
       R"({"role":"tv","serverUrl":"http://old:4200","serverLaunch":"dev"})", kSaved},
      {"broken file", Role::client, "{\"serverLaunch\": \"Dev\"}", "get_config", "{}", true,
       R"({"role":"client","serverUrl":null,"serverLaunch":null})", "{\"serverLaunch\": \"Dev\"}"},
      {"arguments are ignored", Role::client, kNoFile, "get_config", R"({"config": 5})", true,
       R"({"role":"client","serverUrl":null,"serverLaunch":null})", kNoFile},
      {"text escaped in the result", Role::client, R"({"serverUrl": "a\"b\\c"})", "get_config",
       "{}", true, R"({"role":"client","serverUrl":"a\"b\\c","serverLaunch":null})",
       R"({"serverUrl": "a\"b\\c"})"},
  };
  for (const auto& c : cases) {
    store(c.before);
    auto app = app_in(c.role);
    const auto reply = handle_command(all_commands(), *app, c.name, c.args);
    expect(c, reply, stored());
  }
}

TEST_F(Commands, SaveConfigWritesWhatThePageSentOrRejectsTheArgument) {
  // A config key that is present with a wrong value, null included, gives this text, while
  // arguments that lack the exact key, such as {} or [1], give missing_config.
  const std::string invalid_config =
      "invalid args `config` for command `save_config`: expected an object with `serverUrl` (a "
      "string or null) and `serverLaunch` (\"dev\", \"bundled\" or null)";
  const std::string missing_config =
      "invalid args `config` for command `save_config`: missing required key `config`";
  // A save replaces both settings: a key left out is written as null, so the saved dev override
  // disappears when just serverUrl is sent. The rejected rows expect kSaved afterwards, as a bad
  // argument must leave the file alone.
  const Case cases[] = {
      {"both settings", Role::client, kNoFile, "save_config",
       R"({"config": {"serverUrl": "http://10.0.0.5:4200", "serverLaunch": "bundled"}})", true,
       "null", "{\n  \"serverUrl\": \"http://10.0.0.5:4200\",\n  \"serverLaunch\": \"bundled\"\n}"},
      {"only the address erases the override", Role::admin, kSaved, "save_config",
       R"({"config": {"serverUrl": "http://new"}})", true, "null",
       "{\n  \"serverUrl\": \"http://new\",\n  \"serverLaunch\": null\n}"},
      {"other keys ignored", Role::tv, kNoFile, "save_config",
       R"({"config": {"serverUrl": null, "extra": [1, {}], "serverLaunch": "dev"}, "more": 1})",
       true, "null", "{\n  \"serverUrl\": null,\n  \"serverLaunch\": \"dev\"\n}"},
      {"the two-element form", Role::client, kNoFile, "save_config",
       R"({"config": ["http://a", null]})", true, "null",
       "{\n  \"serverUrl\": \"http://a\",\n  \"serverLaunch\": null\n}"},
      {"no arguments", Role::client, kSaved, "save_config", "{}", false, missing_config, kSaved},
      {"arguments not an object", Role::client, kSaved, "save_config", "[1]", false, missing_config,
       kSaved},
      {"config misspelt", Role::client, kSaved, "save_config", R"({"Config": {"serverUrl": "x"}})",
       false, missing_config, kSaved},
      {"config null", Role::client, kSaved, "save_config", R"({"config": null})", false,
       invalid_config, kSaved},
      {"config a string", Role::client, kSaved, "save_config", R"({"config": "http://a"})", false,
       invalid_config, kSaved},
      {"address a number", Role::client, kSaved, "save_config", R"({"config": {"serverUrl": 5}})",
       false, invalid_config, kSaved},
      {"override with a capital", Role::client, kSaved, "save_config",
       R"({"config": {"serverUrl": "http://a", "serverLaunch": "Bundled"}})", false, invalid_config,
       kSaved},
  };
  for (const auto& c : cases) {
    store(c.before);
    auto app = app_in(c.role);
    const auto reply = handle_command(all_commands(), *app, c.name, c.args);
    expect(c, reply, stored());
  }
}

TEST_F(Commands, SaveConfigPassesTheWriteErrorOn) {
  auto app = app_in(Role::client);
  app->fail_path("config");
  const auto reply =
      handle_command(all_commands(), *app, "save_config", R"({"config": {"serverUrl": "x"}})");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, "unknown path");

  // A folder that cannot be created: the operating system's text, unchanged.
  auto other = app_in(Role::client);
  fs::create_directories(temp.path() / "config");
  // A plain file stands where the config folder belongs. Which error results depends on the step
  // that meets it, so either text is accepted.
  std::ofstream(temp.path() / "config" / "app.orlo.client") << "in the way";
  const auto blocked =
      handle_command(all_commands(), *other, "save_config", R"({"config": {"serverUrl": "x"}})");
  EXPECT_FALSE(blocked.ok);
  EXPECT_TRUE(blocked.body == std::system_category().message(ENOTDIR) ||
              blocked.body == std::system_category().message(EEXIST))
      << blocked.body;
}

TEST_F(Commands, OnlyExactNamesOfRegisteredCommandsAreFound) {
  store(kSaved);
  auto app = app_in(Role::admin);
  // Matching is exact: a capital, a trailing space or a hyphen is enough to miss. The empty name
  // is rejected the same way, which puts two spaces in a row in the message.
  const std::string names[] = {"Get_config", "get_config ", "getConfig",     "save-config",
                               "",           "Connect",     "server-status", "bootMilestones"};
  for (const auto& name : names) {
    const auto reply =
        handle_command(all_commands(), *app, name, R"({"config": {"serverUrl": "http://x"}})");
    EXPECT_FALSE(reply.ok) << name;
    EXPECT_EQ(reply.body, "command " + name + " not found");
  }
  EXPECT_EQ(stored(), kSaved);
}

TEST(CommandTable, EveryNameIsListedOnce) {
  std::set<std::string_view> names;
  for (const auto& command : all_commands()) {
    // insert gives false in second when the name is already in the set, so a duplicate fails here
    // under its own name.
    EXPECT_TRUE(names.insert(command.name).second) << command.name;
    EXPECT_TRUE(command.run) << command.name;
  }
}

TEST_F(Commands, TheInstalledHandlerAnswersLikeTheTable) {
  auto app = app_in(Role::tv);
  const auto handler = command_handler();
  const auto reply = handler(*app, "get_config", "{}");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.body, R"({"role":"tv","serverUrl":null,"serverLaunch":null})");
  EXPECT_FALSE(handler(*app, "nope", "{}").ok);
}

}  // namespace
}  // namespace shell_core::lib
