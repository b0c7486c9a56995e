/*
 * Checks how the command that starts the server is put together. The first tests pass fixed folder
 * names to the plan builders and compare the plans, without touching the disk. The fixture then
 * builds real folders in a temporary directory and lets resolve_launch_plan choose between the
 * bundled and the dev plan, from the configured mode or, without one, from whether a node file
 * lies beside the executable.
 */
#include "process/launch_plan.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "config/config_file.hpp"
#include "fake_application.hpp"
#include "shell_core/build_info.hpp"
#include "temp_dir.hpp"

namespace shell_core::process {
namespace {

namespace fs = std::filesystem;

TEST(StripVerbatimPrefix, DropsItOnlyBeforeADriveLetter) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {R"(\\?\C:\Program Files\Orlo)", R"(C:\Program Files\Orlo)"},
      {R"(\\?\z:\x)", R"(z:\x)"},
      {R"(\\?\C:)", R"(C:)"},
      {R"(\\?\UNC\server\share)", R"(\\?\UNC\server\share)"},
      {R"(\\?\1:\x)", R"(\\?\1:\x)"},
      {R"(\\?\CC:\x)", R"(\\?\CC:\x)"},
      {R"(\\?\C)", R"(\\?\C)"},
      {R"(\\.\C:\x)", R"(\\.\C:\x)"},
      {R"(C:\x)", R"(C:\x)"},
      {"/opt/orlo", "/opt/orlo"},
      {"", ""},
      {"\\\\?\\C:\\\xFF", "\\\\?\\C:\\\xFF"},  // not UTF-8: unchanged
  };
  // Compares the native strings, so that the result is checked byte for byte.
  for (const auto& c : cases) EXPECT_EQ(strip_verbatim_prefix(c.in).native(), c.out) << c.in;
}

// In order: the server sources, the executable's folder, the resources and the data folder. The
// ".." parts stay in the expected plans, as the builders do not normalise them.
const LaunchFolders kFolders{"/src/core/src/lib/../../../server", "/opt/orlo", "/opt/orlo/res",
                             "/home/u/.local/share/Orlo"};

TEST(LaunchPlan, BundledRunsTheBuiltServerWithNodeBesideTheExecutable) {
  LaunchPlan expected;
  expected.program = "/opt/orlo/node";
  expected.arguments = {"--conditions=orlo-dist", "--enable-source-maps",
                        "/opt/orlo/res/server/dist/src/main.js"};
  // The environment is an ordered list, so the order of these pairs is part of the expectation.
  expected.environment = {{"UI_DIST_DIR", "/opt/orlo/res/ui"},
                          {"MEDIA_DIR", "/opt/orlo/res/media"},
                          {"DB_PATH", "/home/u/.local/share/Orlo/shop.db"}};
  expected.working_directory = "/home/u/.local/share/Orlo";
  EXPECT_EQ(bundled_plan(kFolders), expected);
}

// Joining a name to an empty folder gives the bare name, so unresolved folders lead to relative
// paths rather than to paths at the root.
TEST(LaunchPlan, BundledWithUnresolvedFoldersUsesBareNames) {
  const auto plan = bundled_plan({"/src", "", "", ""});
  EXPECT_EQ(plan.program, "node");
  EXPECT_EQ(plan.arguments.back(), "server/dist/src/main.js");
  EXPECT_EQ(plan.environment,
            (std::vector<std::pair<std::string, std::string>>{
                {"UI_DIST_DIR", "ui"}, {"MEDIA_DIR", "media"}, {"DB_PATH", "shop.db"}}));
  EXPECT_EQ(plan.working_directory, fs::path());  // present and empty
}

TEST(LaunchPlan, DevRunsTheSourcesInWatchMode) {
  LaunchPlan expected;
  expected.program = "/src/core/src/lib/../../../server/node_modules/.bin/tsx";
  expected.arguments = {"watch", "src/main.ts"};
  expected.working_directory = "/src/core/src/lib/../../../server";
  EXPECT_EQ(dev_plan(kFolders), expected);
}

class ResolveLaunchPlanTest : public testing::Test {
 protected:
  // Declared first because the members below are initialised from its path, and members are
  // initialised in declaration order.
  orlo_test::TempDir dir;
  orlo_test::FakeApplication app{dir.path()};
  fs::path exe = dir.path() / "exe";
  fs::path data = dir.path() / "data" / "Orlo";

  // Puts an empty file or a link named node beside the executable; its content does not matter,
  // since nothing here runs it.
  void put_node(bool as_link) {
    fs::create_directories(exe);
    if (as_link) {
      fs::create_symlink("/bin/sh", exe / "node");
    } else {
      std::ofstream(exe / "node") << "";
    }
  }
  // Writes only the launch mode and leaves the other setting unset. Call it again to replace the
  // mode within a test.
  void configure(std::optional<config::LaunchMode> mode) {
    ASSERT_TRUE(config::write_config(app, {std::nullopt, mode}).ok());
  }
};

TEST_F(ResolveLaunchPlanTest, NodeBesideTheExecutableMeansBundledAndMakesTheDataFolder) {
  put_node(false);
  const auto plan = resolve_launch_plan(app);
  EXPECT_EQ(plan.program, exe / "node");
  EXPECT_EQ(plan.working_directory, data);
  EXPECT_TRUE(fs::is_directory(data));
  EXPECT_EQ(plan.arguments.back(), (exe / "server" / "dist" / "src" / "main.js").string());
}

TEST_F(ResolveLaunchPlanTest, ALinkToNodeCountsAsNode) {
  put_node(true);
  EXPECT_EQ(resolve_launch_plan(app).program, exe / "node");
}

// A folder named node exists but is no regular file, so the choice falls to dev, which also leaves
// the data folder unmade.
TEST_F(ResolveLaunchPlanTest, NoNodeMeansDevFromTheSourceTree) {
  fs::create_directories(exe / "node");  // a folder is not the runtime
  const auto plan = resolve_launch_plan(app);
  const fs::path source_tree = fs::path(build_info::kCoreSourceDir) / "../../../server";
  EXPECT_EQ(plan.program, source_tree / "node_modules/.bin/tsx");
  EXPECT_EQ(plan.working_directory, source_tree);
  EXPECT_FALSE(fs::exists(data));
}

// Each mode is set against what the disk suggests: dev while node is present, then bundled after
// node is removed. The bundled plan still names the absent file, so a configured mode is not
// checked against the disk.
TEST_F(ResolveLaunchPlanTest, TheConfiguredModeWins) {
  put_node(false);
  configure(config::LaunchMode::dev);
  EXPECT_EQ(resolve_launch_plan(app).arguments, (std::vector<std::string>{"watch", "src/main.ts"}));
  configure(config::LaunchMode::bundled);
  fs::remove(exe / "node");
  EXPECT_EQ(resolve_launch_plan(app).program, exe / "node");
}

// Only what depends on the data folder changes: the working directory is empty and DB_PATH falls
// back to a relative name. The mode is still bundled.
TEST_F(ResolveLaunchPlanTest, AnUnresolvableDataFolderLeavesTheWorkingDirectoryEmpty) {
  put_node(false);
  app.fail_path("data_home");
  const auto plan = resolve_launch_plan(app);
  EXPECT_EQ(plan.working_directory, fs::path());
  EXPECT_EQ(plan.environment.back(), (std::pair<std::string, std::string>{"DB_PATH", "shop.db"}));
}

}  // namespace
}  // namespace shell_core::process
