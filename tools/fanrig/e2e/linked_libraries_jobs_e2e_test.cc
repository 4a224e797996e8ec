// The real fanrig binary on a core whose libraries are linked to one another:
// three names of one file (the file, a symbolic link and a hard link) are
// read once in the whole run, one dependent after another or three at once,
// and no dependent waits for a digest that its own step is computing. The
// opens are counted with strace; a run that waited would also outlast the
// test's timeout.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "e2e_fixture.h"
#include "testsupport/file_util.h"
#include "testsupport/run_command.h"
#include "tree_snapshot_test_util.h"

namespace {

using namespace fanrig_e2e;
using fanrig_testing::TreeSnapshot;
using testsupport::ReadFile;
using testsupport::WriteFile;

const char* const kNames[] = {"liba.so", "liblink.so", "libhard.so"};
constexpr int kDependents = 3;

// How many times the traced processes opened a file by one of the core's
// names of the linked library, as strace wrote them to `log`.
int CoreLibraryOpens(const fs::path& log) {
  const std::string text = ReadFile(log);
  int opens = 0;
  for (const char* name : kNames) {
    const std::string quoted = "\"" + (kCoreLibraries / name).string() + "\"";
    for (std::size_t at = text.find(quoted); at != std::string::npos;
         at = text.find(quoted, at + 1)) {
      ++opens;
    }
  }
  return opens;
}

class LinkedLibrariesTest : public FixtureCoreTest {
 protected:
  void SetUp() override {
    FixtureCoreTest::SetUp();
    if (HasFatalFailure()) return;
    if (testsupport::RunCommand("strace -V >/dev/null 2>&1").exit_code != 0) {
      GTEST_SKIP() << "strace is not installed";
    }
    WriteFile(kCoreHeaders / "kavo.h", kCoreHeader);
    WriteFile(kCoreLibraries / "liba.so", library_);
    fs::create_symlink("liba.so", kCoreLibraries / "liblink.so");
    fs::create_hard_link(kCoreLibraries / "liba.so", kCoreLibraries / "libhard.so");
    for (int i = 0; i < kDependents; ++i) {
      const std::string name = "app" + std::to_string(i);
      WriteFile(work_ / name / "build/rebuild.sh", "exit 0\n");
      targets_.push_back({name, (work_ / name).string()});
    }
    WriteConfig(targets_);
  }

  const std::string library_ = std::string(1 << 20, 'l');
  std::vector<Target> targets_;
};

TEST_F(LinkedLibrariesTest, NamesOfOneLibraryAreReadOnceAndNothingWaits) {
  const std::map<std::string, std::string> copies = {{"libhard.so", "file:" + library_},
                                                     {"liba.so", "file:" + library_},
                                                     {"liblink.so", "file:" + library_}};
  struct Case {
    const char* jobs;
    bool copies_present;
    int opens;  // a copy is written from the library; an equal one costs nothing more
  };
  const Case cases[] = {{"-j 1", false, kDependents * 3},
                        {"-j 3", false, kDependents * 3},
                        {"-j 1", true, 1},
                        {"-j 3", true, 1}};
  const fs::path log = work_ / "strace.log";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.jobs) + (c.copies_present ? ", copies present" : ", no copies"));
    for (const Target& target : targets_) {
      const fs::path so = fs::path(*target.path) / "so";
      std::error_code ec;
      fs::remove_all(so, ec);
      for (const char* name : kNames) {
        if (c.copies_present) WriteFile(so / name, library_);
      }
    }
    // --checksum: no record of an earlier case spares a reading.
    // The leak checker of a sanitizer build cannot work under ptrace.
    const RunOutput run = RunFanrig(work_.path(), work_ / "stderr", std::string(c.jobs) + " -c",
                                    "ASAN_OPTIONS=\"${ASAN_OPTIONS-}:detect_leaks=0\" strace -f "
                                    "-qq -e trace=open,openat -o " +
                                        Quoted(log) + " ");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find(Summary(kDependents, 0, kDependents, 0)), std::string::npos) << run.out;
    EXPECT_EQ(CoreLibraryOpens(log), c.opens);
    for (const Target& target : targets_) {
      EXPECT_EQ(TreeSnapshot(fs::path(*target.path) / "so"), copies) << target.name;
    }
  }
}

}  // namespace
