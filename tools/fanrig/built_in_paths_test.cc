/*
 * Checks that CorePathsOf builds every path from the core root unless a configuration is given,
 * and that the shared paths start built in and follow UsePaths.
 */
#include "built_in_paths.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CorePathsTest, TheCoreRootDecidesEveryPathUnlessAConfigurationIsGiven) {
  const CorePaths own = CorePathsOf("/srv/core");
  EXPECT_EQ(own.core_root, "/srv/core");
  EXPECT_EQ(own.config, "/srv/core/build/core_distribute.json");
  EXPECT_EQ(own.headers, "/srv/core/build/kavowsc");
  EXPECT_EQ(own.libraries, "/srv/core/build/so");

  // A relative root and a configuration of its own stay as given.
  const CorePaths staging = CorePathsOf("core", "staging.json");
  EXPECT_EQ(staging.config, "staging.json");
  EXPECT_EQ(staging.headers, "core/build/kavowsc");
  EXPECT_EQ(staging.libraries, "core/build/so");
}

TEST(CorePathsTest, TheBuiltInPathsAreInEffectUntilOthersAreChosen) {
  // Taken before any change, so it can be restored at the end.
  const CorePaths built_in = CorePathsOf(CoreRoot(), CONFIG_PATH);
  EXPECT_EQ(PathsInEffect().core_root, CoreRoot());
  EXPECT_EQ(PathsInEffect().config, CONFIG_PATH);
  EXPECT_EQ(PathsInEffect().headers, std::string(CoreRoot()) + "/build/kavowsc");
  EXPECT_EQ(PathsInEffect().libraries, std::string(CoreRoot()) + "/build/so");

  UsePaths(CorePathsOf("/elsewhere"));
  EXPECT_EQ(PathsInEffect().headers, "/elsewhere/build/kavowsc");
  // The paths are process-wide, so the built-in ones are put back for the tests that follow.
  UsePaths(built_in);
  EXPECT_EQ(PathsInEffect().config, CONFIG_PATH);
}

}  // namespace
