/*
 * Tests CheckCore on cores laid out in a temporary directory. Each case empties the shared root,
 * builds one layout and checks both the result and the exact error line. It also compares
 * snapshots of the whole temporary tree taken before and after the check, which shows that a
 * refusal, like an approval, changes nothing. A second test checks a header tree that another user
 * cannot list.
 */
#include "core_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"
#include "testsupport/unprivileged.h"
#include "tree_snapshot_test_util.h"

namespace {

namespace fs = std::filesystem;

TEST(CoreCheckTest, RefusesACoreThatCannotBeDistributedWithWhatToDo) {
  const testsupport::TempDir dir;
  const fs::path root = dir / "core";
  // The shared tail for the cases where a directory is missing or is not a directory: Advice()'s
  // general line plus CheckCore's suffix.
  const std::string advice =
      "build the core first, or name its root with --core (the directory that holds build/); "
      "nothing was changed";
  const struct {
    const char* what;
    std::function<void()> make;
    fs::path root;
    std::string reason;  // empty: the core may be distributed
  } cases[] = {
      {"a built core",
       [&] {
         testsupport::WriteFile(root / "build/kavowsc/net/ip.h", "x");
         fs::create_directories(root / "build/so");
       },
       root, ""},
      {"a core never built", [&] { fs::create_directories(root); }, root,
       (root / "build/kavowsc").native() +
           ": no header tree of the core here (No such file or directory): " + advice},
      {"no library directory", [&] { testsupport::WriteFile(root / "build/kavowsc/kavo.h", "x"); },
       root,
       (root / "build/so").native() +
           ": no library directory of the core here (No such file or directory): " + advice},
      {"a header tree without a header",
       [&] {
         fs::create_directories(root / "build/kavowsc/net");
         fs::create_directories(root / "build/so");
       },
       root,
       (root / "build/kavowsc").native() +
           ": the core's header tree holds no header: build the core first; nothing was changed"},
      {"a file in place of the header tree",
       [&] {
         testsupport::WriteFile(root / "build/kavowsc", "x");
         fs::create_directories(root / "build/so");
       },
       root,
       (root / "build/kavowsc").native() +
           ": no header tree of the core here (Not a directory): " + advice},
      {"the core's build directory named as its root",
       [&] {
         testsupport::WriteFile(root / "build/kavowsc/kavo.h", "x");
         fs::create_directories(root / "build/so");
       },
       root / "build",
       (root / "build/build/kavowsc").native() +
           ": no header tree of the core here (No such file or directory): " +
           (root / "build").native() + " itself holds kavowsc/ and so/: --core " + root.native() +
           " is probably meant (--core names the core's root, the directory that holds "
           "build/); nothing was changed"},
  };
  for (const auto& c : cases) {
    // The cases share `root`, so each one starts from nothing.
    fs::remove_all(root);
    c.make();
    // Taken after the layout is made, so the comparison covers only what CheckCore might change.
    const auto before = fanrig_testing::TreeSnapshot(dir.path());
    std::string err;
    EXPECT_EQ(CheckCore(CorePathsOf(c.root.native()), &err), c.reason.empty()) << c.what;
    EXPECT_EQ(err, c.reason) << c.what;
    EXPECT_EQ(fanrig_testing::TreeSnapshot(dir.path()), before) << c.what;
  }
}

TEST(CoreCheckTest, AHeaderTreeTheUserCannotReadIsRefused) {
  const testsupport::TempDir dir;
  testsupport::WriteFile(dir / "build/kavowsc/kavo.h", "x");
  fs::create_directories(dir / "build/so");
  // Owner-only access: for another user the directory still exists, so stat passes, but listing it
  // fails.
  ASSERT_EQ(::chmod((dir / "build/kavowsc").c_str(), 0700), 0);
  const std::string denied = (dir / "build/kavowsc").native() +
                             ": cannot read the core's header tree: Permission denied; nothing "
                             "was changed";
  // The lambda returns 0 only when the core is refused with exactly the permission line.
  EXPECT_EQ(testsupport::RunAsNobody([&] {
              std::string err;
              return !CheckCore(CorePathsOf(dir.path()), &err) && err == denied ? 0 : 1;
            }),
            0);
  ASSERT_EQ(::chmod((dir / "build/kavowsc").c_str(), 0755), 0);
}

}  // namespace
