// The file steps of the real fanrig binary, built for the fixture core root:
// the reason each failed step gives on standard error, unchanged headers that
// keep their times across runs, and a run killed in the middle of a library
// copy. Standard output is compared byte for byte with the same expected text
// as in fanrig_e2e_test.cc.

#include <dirent.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.h"
#include "testsupport/file_util.h"
#include "testsupport/run_command.h"
#include "testsupport/temp_dir.h"

namespace {

using namespace fanrig_e2e;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Modification time in nanoseconds, not following links.
std::int64_t ModifiedNs(const fs::path& file) {
  struct stat status {};
  EXPECT_EQ(::lstat(file.c_str(), &status), 0) << file;
  return status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec;
}

class FilesRunTest : public FixtureCoreTest {
 protected:
  void SetUp() override {
    FixtureCoreTest::SetUp();
    if (HasFatalFailure()) return;
    WriteStandardCore();
    WriteFile(kCoreLibraries / "notes.txt", "not a library");
  }

  // A project below the work directory whose rebuild succeeds without output.
  fs::path MakeProject(const std::string& name) {
    WriteFile(work_ / name / "build/rebuild.sh", "exit 0\n");
    return work_ / name;
  }

  // Lists `projects` in this order, each under its directory's name.
  static void WriteConfig(const std::vector<fs::path>& projects) {
    std::vector<Target> targets;
    targets.reserve(projects.size());
    for (const fs::path& project : projects) targets.push_back({project.filename(), project});
    fanrig_e2e::WriteConfig(targets);
  }

  // Runs fanrig in the work directory; its exit status must be 0.
  RunOutput Run() {
    RunOutput result = RunFanrig(work_.path(), work_ / "stderr.txt");
    EXPECT_EQ(result.exit_code, 0);
    return result;
  }

  static std::string Deployed(const std::string& name) {
    return fanrig_e2e::Deployed(name, kCoreHeaderCount, kCoreLibraryCount);
  }
  static std::string Rebuilt() { return Configuring() + kStatusCleared + kRebuildSuccess + kDone; }
};

// The first shared library in the order the core's library directory lists
// them, which is the order fanrig handles them in.
std::string FirstLibrary() {
  for (const auto& entry : fs::directory_iterator(kCoreLibraries)) {
    if (entry.path().extension() == ".so") return entry.path().filename();
  }
  return "";
}

TEST_F(FilesRunTest, FailedStepsSayWhyOnStandardError) {
  // Clear: the header directory is a file. Library copy: the library
  // directory is a file. The third target is deployed.
  const fs::path clear = MakeProject("clear");
  WriteFile(clear / "kavowsc", "not a directory");
  const fs::path library = MakeProject("library");
  WriteFile(library / "so", "not a directory");
  const fs::path ok = MakeProject("ok");
  WriteConfig({clear, library, ok});

  RunOutput output = Run();
  EXPECT_EQ(output.out, Processing("clear") + ClearFailed(clear / "kavowsc") +  //
                            Processing("library") + kHeadersCleared +
                            ProgressBar(kCoreHeaderCount) + kHeadersCopied +
                            ProgressLine(0, kCoreLibraryCount) + LibraryCopyFailed(library / "so") +
                            Deployed("ok") + Rebuilt() + Summary(1, 2, 1, 0));
  const std::string clear_reason = (clear / "kavowsc").native() + ": cannot clear: Not a directory";
  const std::string library_reason =
      (library / "so" / FirstLibrary()).native() + ": cannot write: Not a directory";
  // Each when it happens, and again by name after the summary.
  EXPECT_EQ(output.err, "fanrig: " + clear_reason + "\nfanrig: " + library_reason +
                            "\nfanrig: clear: clear failed: " + clear_reason +
                            "\nfanrig: library: copy libraries failed: " + library_reason + "\n");

  // Header copy: a header of the core links outside the core's header tree.
  WriteFile(work_ / "outside/secret.h", "secret");
  fs::create_symlink(work_ / "outside/secret.h", kCoreHeaders / "escape.h");
  WriteConfig({ok});
  output = Run();
  const std::string prefix = Processing("ok") + kHeadersCleared + ProgressLine(0, 3);
  ASSERT_EQ(output.out.substr(0, prefix.size()), prefix);
  // The link is met after zero, one or both real headers, in listing order.
  const std::string tail = HeaderCopyFailed(ok / "kavowsc") + Summary(0, 1, 0, 0);
  bool known = false;
  for (int copied = 0; copied <= 2; ++copied) {
    std::string bar;
    for (int done = 1; done <= copied; ++done) bar += ProgressLine(done, 3);
    known = known || output.out == prefix + bar + tail;
  }
  EXPECT_TRUE(known) << output.out;
  const std::string escape_reason = (kCoreHeaders / "escape.h").native() +
                                    ": links outside the header tree to " +
                                    fs::canonical(work_ / "outside/secret.h").native();
  EXPECT_EQ(output.err, "fanrig: " + escape_reason +
                            "\nfanrig: ok: copy headers failed: " + escape_reason + "\n");
  EXPECT_EQ(Names(work_ / "outside"), std::set<std::string>{"secret.h"});
}

TEST_F(FilesRunTest, UnchangedHeadersKeepTheirTimesAcrossRuns) {
  const fs::path a = MakeProject("a");
  WriteConfig({a});
  const std::string success = Deployed("a") + Rebuilt() + Summary(1, 0, 1, 0);
  ASSERT_EQ(Run().out, success);
  // Set back, so that a header written anew shows.
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (const char* header : {"kavo.h", "net/ip_table.h"}) {
    fs::last_write_time(a / "kavowsc" / header, long_ago);
  }
  const std::int64_t kept = ModifiedNs(a / "kavowsc/kavo.h");

  // The core's net header changes; kavo.h is rebuilt by the core byte for byte.
  WriteFile(kCoreHeaders / "net/ip_table.h", "#pragma once\nclass IPTable2;\n");
  WriteFile(kCoreHeaders / "kavo.h", kCoreHeader);
  const RunOutput second = Run();
  EXPECT_EQ(second.out, success);
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(ModifiedNs(a / "kavowsc/kavo.h"), kept);
  EXPECT_GT(ModifiedNs(a / "kavowsc/net/ip_table.h"), kept);
  EXPECT_EQ(ReadFile(a / "kavowsc/net/ip_table.h"), "#pragma once\nclass IPTable2;\n");
}

// Killed with SIGKILL while a large library is copied, fanrig leaves the old
// library whole; the next run copies it and leaves no temporary file behind.
TEST_F(FilesRunTest, RunKilledDuringALibraryCopyLeavesTheOldLibraryWhole) {
  fs::remove(kCoreLibraries / "libkavo_net.so");
  // 512 MiB, so that the copy takes a while.
  ASSERT_EQ(testsupport::RunCommand("head -c 536870912 /dev/zero > " +
                                    Quoted(kCoreLibraries / "libkavo.so"))
                .exit_code,
            0);
  const fs::path a = MakeProject("a");
  WriteFile(a / "so/libkavo.so", "core library, build 1");
  const ino_t old_inode = Inode(a / "so/libkavo.so");
  WriteConfig({a});

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::chdir(work_.path().c_str()) != 0) ::_exit(127);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(127);
    ::execl(kFixtureBinary.c_str(), kFixtureBinary.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Kill as soon as the temporary file beside the library appears.
  bool seen = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    for (fs::directory_iterator entry(a / "so", ec), end; !ec && entry != end;
         entry.increment(ec)) {
      seen = seen || entry->path().filename().string().starts_with(".libkavo.so.fanrig-");
    }
    if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(seen) << "no temporary file appeared";
  ASSERT_TRUE(WIFSIGNALED(status)) << "fanrig ended before it was killed";

  EXPECT_EQ(ReadFile(a / "so/libkavo.so"), "core library, build 1");
  EXPECT_EQ(Inode(a / "so/libkavo.so"), old_inode);
  const std::set<std::string> left = Names(a / "so");
  EXPECT_EQ(left.size(), 2u) << "the temporary file was not left behind";

  // The next run, with a small library again, removes what the killed run left.
  WriteFile(kCoreLibraries / "libkavo.so", "core library, build 3");
  EXPECT_EQ(Run().out, Processing("a") + kHeadersCleared + ProgressBar(kCoreHeaderCount) +
                           kHeadersCopied + ProgressBar(1) + kLibrariesCopied + kTrigger +
                           Rebuilt() + Summary(1, 0, 1, 0));
  EXPECT_EQ(Names(a / "so"), std::set<std::string>{"libkavo.so"});
  EXPECT_EQ(ReadFile(a / "so/libkavo.so"), "core library, build 3");
}

}  // namespace
