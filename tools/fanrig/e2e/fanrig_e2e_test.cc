// Runs the real fanrig binary, built for a fixture core root inside the build
// tree, on real directory trees and real rebuild scripts, and compares its whole
// standard output byte for byte with the expected text.

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "e2e_fixture.h"
#include "testsupport/file_util.h"
#include "testsupport/run_command.h"
#include "testsupport/temp_dir.h"
#include "testsupport/tmpfs_mount.h"
#include "testsupport/unprivileged.h"

namespace {

using namespace fanrig_e2e;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::WriteFile;

// ---------------------------------------------------------------------------
// The fixture core and its dependents.

// Everything that the run writes into one project after a successful deployment.
void ExpectDeployed(const fs::path& project) {
  EXPECT_EQ(ReadFile(project / "kavowsc/kavo.h"), kCoreHeader) << project;
  EXPECT_EQ(ReadFile(project / "kavowsc/net/ip_table.h"), kNetHeader) << project;
  EXPECT_EQ(ReadFile(project / "so/libkavo.so"), kCoreLibrary) << project;
  EXPECT_EQ(ReadFile(project / "so/libkavo_net.so"), kNetLibrary) << project;
  EXPECT_FALSE(fs::exists(project / "so/libkavo.so2")) << project;
  EXPECT_FALSE(fs::exists(project / "so/notes.txt")) << project;
}

unsigned Mode(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(lstat(file.c_str(), &st), 0) << file;
  return st.st_mode & 07777;
}

// Hands `root` and everything below it to the unprivileged user.
void GiveToNobody(const fs::path& root) {
  ASSERT_EQ(lchown(root.c_str(), testsupport::kNobodyId, testsupport::kNobodyId), 0) << root;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    ASSERT_EQ(lchown(entry.path().c_str(), testsupport::kNobodyId, testsupport::kNobodyId), 0)
        << entry.path();
  }
}

class FanrigRunTest : public FixtureCoreTest {
 protected:
  // Every case starts from a fresh standard core, beside an empty header
  // directory and files that are not shared libraries.
  void SetUp() override {
    FixtureCoreTest::SetUp();
    if (HasFatalFailure()) return;
    WriteStandardCore();
    fs::create_directories(kCoreHeaders / "empty/deeper");
    WriteFile(kCoreLibraries / "libkavo.so2", "no \".so\" of its own, not a shared library");
    WriteFile(kCoreLibraries / "notes.txt", "not a library");
  }

  // A dependent project below the work directory whose build/rebuild.sh is
  // `script` (run by bash; no execute permission needed).
  fs::path MakeProject(const std::string& name, const std::string& script) {
    fs::path project = work_ / name;
    WriteFile(project / "build/rebuild.sh", script);
    return project;
  }

  // Runs fanrig in `cwd` (the work directory by default) and checks its exit
  // status; returns its standard output.
  std::string Run(const std::optional<fs::path>& cwd = std::nullopt, const std::string& prefix = "",
                  const fs::path& binary = kFixtureBinary) {
    const RunOutput result =
        RunFanrig(cwd.value_or(work_.path()), std::nullopt, "", prefix, binary);
    EXPECT_EQ(result.exit_code, 0);
    return result.out;
  }

  // What a target prints before its rebuild's status lines when its headers
  // and libraries are deployed from the standard core.
  static std::string Deployed(const std::string& name) {
    return fanrig_e2e::Deployed(name, kCoreHeaderCount, kCoreLibraryCount);
  }
};

// ---------------------------------------------------------------------------

TEST_F(FanrigRunTest, TwoTargetsSucceedInNameOrder) {
  const fs::path b = MakeProject("b",
                                 "echo '-- Configuring done'\n"
                                 "echo '[ 50%] Building CXX object CMakeFiles/b.dir/b.cpp.o'\n"
                                 "echo '[100%] Linking CXX executable b'\n"
                                 "echo '[100%] Built target b'\n"
                                 "pwd > ran_in.txt\n");
  const fs::path a = MakeProject("a", "pwd > ran_in.txt\n");
  WriteFile(a / "kavowsc/stale.h", "an old header the core no longer has");
  WriteFile(a / "kavowsc/old/dir/x.h", "x");
  WriteConfig({{"b", b.native()}, {"a", a.native()}});

  EXPECT_EQ(Run(),
            Deployed("a") + Configuring() + kStatusCleared + kRebuildSuccess + kDone +  //
                Deployed("b") + Configuring() + Compiling(0) + Compiling(50) + Linking() +
                Linking() + kStatusCleared + kRebuildSuccess + kDone +  //
                Summary(2, 0, 2, 0));

  for (const fs::path& project : {a, b}) {
    ExpectDeployed(project);
    EXPECT_EQ(Names(project / "kavowsc"), (std::set<std::string>{"kavo.h", "net"}));
    EXPECT_EQ(ReadFile(project / "build/ran_in.txt"), (project / "build").native() + "\n");
  }
}

TEST_F(FanrigRunTest, ConfigurationFailurePrintsOneLineAndTouchesNothing) {
  const fs::path a = MakeProject("a", "touch rebuilt\n");
  WriteFile(a / "kavowsc/keep.h", "keep");
  const std::string good = "{\"Program\": \"a\", \"Path\": " + JsonString(a.native()) + "}";
  const struct {
    const char* what;
    std::optional<std::string> config;
  } cases[] = {
      {"no configuration file", std::nullopt},
      {"syntax error", "[" + good + ","},
      {"empty array", "[]"},
      {"root object", good},
      {"a bad element beside a good one", "[" + good + ", \"b\"]"},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove(kConfig, ec);
    if (c.config) WriteFile(kConfig, *c.config);
    EXPECT_EQ(Run(), kConfigFailed) << c.what;
    EXPECT_EQ(ReadFile(a / "kavowsc/keep.h"), "keep") << c.what;
    EXPECT_FALSE(fs::exists(a / "so")) << c.what;
    EXPECT_FALSE(fs::exists(a / "build/rebuilt")) << c.what;
  }
}

TEST_F(FanrigRunTest, FailedClearEndsOnlyItsTarget) {
  // "a" has a regular file where its header directory belongs.
  const fs::path a = MakeProject("a", "touch rebuilt\n");
  WriteFile(a / "kavowsc", "not a directory");
  const fs::path b = MakeProject("b", "");
  WriteConfig({{"a", a.native()}, {"b", b.native()}});

  EXPECT_EQ(Run(), Processing("a") + ClearFailed(a / "kavowsc") +  //
                       Deployed("b") + Configuring() + kStatusCleared + kRebuildSuccess + kDone +
                       Summary(1, 1, 1, 0));
  EXPECT_EQ(ReadFile(a / "kavowsc"), "not a directory");
  EXPECT_FALSE(fs::exists(a / "so"));
  EXPECT_FALSE(fs::exists(a / "build/rebuilt"));
  ExpectDeployed(b);
}

TEST_F(FanrigRunTest, FailedHeaderCopyEndsItsTarget) {
  // A header of the core links out of its header tree.
  WriteFile(work_ / "outside.h", "outside");
  fs::create_symlink(work_ / "outside.h", kCoreHeaders / "out.h");
  const fs::path a = MakeProject("a", "touch rebuilt\n");
  WriteFile(a / "kavowsc/old.h", "old");
  WriteConfig({{"a", a.native()}});

  const std::string out = Run();
  EXPECT_EQ(out.substr(0, out.find('\t')), Processing("a"));
  EXPECT_NE(out.find(HeaderCopyFailed(a / "kavowsc") + Summary(0, 1, 0, 0)), std::string::npos)
      << out;
  EXPECT_FALSE(fs::exists(a / "so"));
  EXPECT_FALSE(fs::exists(a / "build/rebuilt"));
}

TEST_F(FanrigRunTest, FailedLibraryCopyEndsItsTarget) {
  // "a" has a regular file where its library directory belongs; the bar was
  // drawn at 0 and is overwritten by the failure line.
  const fs::path a = MakeProject("a", "touch rebuilt\n");
  WriteFile(a / "so", "not a directory");
  WriteConfig({{"a", a.native()}});

  EXPECT_EQ(Run(), Processing("a") + kHeadersCleared + ProgressBar(kCoreHeaderCount) +
                       kHeadersCopied + ProgressLine(0, kCoreLibraryCount) +
                       LibraryCopyFailed(a / "so") + Summary(0, 1, 0, 0));
  EXPECT_EQ(ReadFile(a / "so"), "not a directory");
  EXPECT_EQ(ReadFile(a / "kavowsc/kavo.h"), kCoreHeader);
  EXPECT_FALSE(fs::exists(a / "build/rebuilt"));
}

TEST_F(FanrigRunTest, DeniedWritesFailTheirStepsForAnUnprivilegedRun) {
  // The build tree may not be reachable by the unprivileged user: run a copy
  // of the binary from a world-searchable directory.
  testsupport::TempDir bin;
  const fs::path binary = bin / "fanrig_fixture";
  fs::copy_file(kFixtureBinary, binary);
  fs::permissions(binary, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  // The fixture core root lies in the build tree too. When a directory above
  // it is closed to other users, the unprivileged run keeps only the right to
  // read and search (never to write) so that it still finds the core.
  std::string as_nobody = testsupport::kAsNobody;
  if (RunCommand(as_nobody + "test -r " + Quoted(kCoreHeaders / "kavo.h")).exit_code != 0) {
    as_nobody += "--inh-caps=+dac_read_search --ambient-caps=+dac_read_search ";
  }

  const fs::path clear = MakeProject("clear", "touch rebuilt\n");
  const fs::path headers = MakeProject("headers", "touch rebuilt\n");
  const fs::path libraries = MakeProject("libraries", "touch rebuilt\n");
  const fs::path ok = MakeProject("ok", "pwd > ran_in.txt\n");
  for (const fs::path& project : {clear, headers, libraries, ok}) GiveToNobody(project);
  // Directories owned by root that the run may read but not write: a header
  // directory holding a file (cannot be emptied), an empty header directory
  // (cannot be filled), a library directory (cannot be filled).
  WriteFile(clear / "kavowsc/root.h", "root's");
  fs::create_directories(headers / "kavowsc");
  fs::create_directories(libraries / "so");
  WriteConfig({{"clear", clear.native()},
               {"headers", headers.native()},
               {"libraries", libraries.native()},
               {"ok", ok.native()}});

  EXPECT_EQ(Run(std::nullopt, as_nobody, binary),
            Processing("clear") + ClearFailed(clear / "kavowsc") +  //
                Processing("headers") + kHeadersCleared + ProgressLine(0, kCoreHeaderCount) +
                HeaderCopyFailed(headers / "kavowsc") +  //
                Processing("libraries") + kHeadersCleared + ProgressBar(kCoreHeaderCount) +
                kHeadersCopied + ProgressLine(0, kCoreLibraryCount) +
                LibraryCopyFailed(libraries / "so") +  //
                Deployed("ok") + Configuring() + kStatusCleared + kRebuildSuccess + kDone +
                Summary(1, 3, 1, 0));

  EXPECT_EQ(ReadFile(clear / "kavowsc/root.h"), "root's");
  EXPECT_TRUE(fs::is_empty(headers / "kavowsc"));
  EXPECT_TRUE(fs::is_empty(libraries / "so"));
  for (const fs::path& project : {clear, headers, libraries}) {
    EXPECT_FALSE(fs::exists(project / "build/rebuilt")) << project;
  }
  ExpectDeployed(ok);
  EXPECT_EQ(ReadFile(ok / "build/ran_in.txt"), (ok / "build").native() + "\n");
}

TEST_F(FanrigRunTest, FailedRebuildDumpsItsLogAndTheRunGoesOn) {
  const std::string long_line(600, 'x');
  const fs::path a = MakeProject("a",
                                 "echo '-- Configuring'\n"
                                 "printf '\\033[1;31mcolour\\033[0m text\\n'\n"
                                 "echo 'written \\e[32mout\\e[0m and \\033[1mout\\033[0m'\n"
                                 "echo '[ 40%] Building CXX object CMakeFiles/a.dir/a.cpp.o'\n"
                                 "echo '" +
                                     long_line +
                                     "'\n"
                                     "echo 'a.cpp:1: error: boom' >&2\n"
                                     "exit 2\n");
  // "b" has no build directory: the rebuild fails without any output.
  const fs::path b = work_ / "b";
  fs::create_directories(b);
  WriteConfig({{"a", a.native()}, {"b", b.native()}});

  EXPECT_EQ(Run(), Deployed("a") + Configuring() + Compiling(0) + Compiling(40) + kStatusCleared +
                       Dump({"-- Configuring\n", "colour text\n", "written out and out\n",
                             "[ 40%] Building CXX object CMakeFiles/a.dir/a.cpp.o\n",
                             long_line.substr(0, 511), long_line.substr(511) + "\n",
                             "a.cpp:1: error: boom\n"}) +
                       kRebuildFailed + kDone +  //
                       Deployed("b") + kRebuildFailed + kDone + Summary(2, 0, 0, 2));
  ExpectDeployed(a);
  ExpectDeployed(b);
}

// ---------------------------------------------------------------------------
// Safety rules: a build killed by a signal, libraries replaced by rename,
// header links, and the core's own header tree.

TEST_F(FanrigRunTest, BuildEndedBySignalIsAFailedRebuild) {
  // The script ends the shell that fanrig started, and itself, with SIGKILL, as
  // the out-of-memory killer would. When the shell handed its process over to
  // bash, the script's parent is fanrig itself, which must live.
  const fs::path a = MakeProject("a",
                                 "echo '[ 10%] Building CXX object CMakeFiles/a.dir/a.cpp.o'\n"
                                 "case \"$(cat /proc/$PPID/comm)\" in\n"
                                 "  sh|dash|bash) kill -KILL $PPID ;;\n"
                                 "esac\n"
                                 "kill -KILL $$\n"
                                 "touch survived\n");
  WriteConfig({{"a", a.native()}});

  EXPECT_EQ(Run(), Deployed("a") + Configuring() + Compiling(0) + Compiling(10) + kStatusCleared +
                       Dump({"[ 10%] Building CXX object CMakeFiles/a.dir/a.cpp.o\n"}) +
                       kRebuildFailed + kDone + Summary(1, 0, 0, 1));
  EXPECT_FALSE(fs::exists(a / "build/survived"));
}

TEST_F(FanrigRunTest, LibrariesAreReplacedByRenameAndUnchangedOnesLeftAlone) {
  const fs::path a = MakeProject("a", "");
  // The old libkavo.so shares its inode with a copy outside the project, as the
  // mapping of a running program would: it must not be written in place.
  WriteFile(work_ / "still-mapped.so", "core library, build 1");
  fs::create_directories(a / "so");
  fs::create_hard_link(work_ / "still-mapped.so", a / "so/libkavo.so");
  const ino_t old_inode = Inode(a / "so/libkavo.so");
  // libkavo_net.so is already current; an old time shows any rewrite.
  WriteFile(a / "so/libkavo_net.so", kNetLibrary);
  const auto long_ago = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() -
                                                                 std::chrono::hours(24 * 365));
  fs::last_write_time(a / "so/libkavo_net.so", long_ago);
  const ino_t net_inode = Inode(a / "so/libkavo_net.so");
  fs::permissions(kCoreLibraries / "libkavo.so", fs::perms(0750));
  WriteConfig({{"a", a.native()}});

  const std::string success = Deployed("a") + Configuring() + kStatusCleared + kRebuildSuccess +
                              kDone + Summary(1, 0, 1, 0);
  EXPECT_EQ(Run(), success);
  ExpectDeployed(a);
  EXPECT_NE(Inode(a / "so/libkavo.so"), old_inode);
  EXPECT_EQ(ReadFile(work_ / "still-mapped.so"), "core library, build 1");
  EXPECT_EQ(Mode(a / "so/libkavo.so"), 0750u);
  EXPECT_EQ(Inode(a / "so/libkavo_net.so"), net_inode);
  EXPECT_EQ(fs::last_write_time(a / "so/libkavo_net.so"), long_ago);
  // No temporary file stays behind.
  EXPECT_EQ(Names(a / "so"), (std::set<std::string>{"libkavo.so", "libkavo_net.so"}));

  // A second run finds both libraries current and writes neither.
  fs::last_write_time(a / "so/libkavo.so", long_ago);
  const ino_t new_inode = Inode(a / "so/libkavo.so");
  EXPECT_EQ(Run(), success);
  EXPECT_EQ(Inode(a / "so/libkavo.so"), new_inode);
  EXPECT_EQ(fs::last_write_time(a / "so/libkavo.so"), long_ago);
  EXPECT_EQ(Inode(a / "so/libkavo_net.so"), net_inode);
  EXPECT_EQ(fs::last_write_time(a / "so/libkavo_net.so"), long_ago);
}

TEST_F(FanrigRunTest, LibraryCopyOntoAFullDiskLeavesTheOldLibrary) {
  // One library, larger than the target's library directory can hold.
  fs::remove(kCoreLibraries / "libkavo_net.so");
  WriteFile(kCoreLibraries / "libkavo.so", std::string(std::size_t{512} * 1024, 'L'));
  const fs::path a = MakeProject("a", "touch rebuilt\n");
  fs::create_directories(a / "so");
  testsupport::TmpfsMount disk(a / "so", std::size_t{64} * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.reason();
  WriteFile(a / "so/libkavo.so", "core library, build 1");
  const ino_t old_inode = Inode(a / "so/libkavo.so");
  WriteConfig({{"a", a.native()}});

  EXPECT_EQ(Run(), Processing("a") + kHeadersCleared + ProgressBar(kCoreHeaderCount) +
                       kHeadersCopied + ProgressLine(0, 1) + LibraryCopyFailed(a / "so") +
                       Summary(0, 1, 0, 0));
  EXPECT_EQ(ReadFile(a / "so/libkavo.so"), "core library, build 1");
  EXPECT_EQ(Inode(a / "so/libkavo.so"), old_inode);
  EXPECT_EQ(Names(a / "so"), std::set<std::string>{"libkavo.so"});
  EXPECT_FALSE(fs::exists(a / "build/rebuilt"));
}

TEST_F(FanrigRunTest, HeaderLinkInsideTheTreeArrivesAtTheLinksPlace) {
  fs::create_directory_symlink("net", kCoreHeaders / "net_alias");  // not descended into
  fs::create_symlink("net/ip_table.h", kCoreHeaders / "ip_table.h");
  const fs::path a = MakeProject("a", "");
  WriteConfig({{"a", a.native()}});

  EXPECT_EQ(Run(), Processing("a") + kHeadersCleared + ProgressBar(kCoreHeaderCount + 1) +
                       kHeadersCopied + ProgressBar(kCoreLibraryCount) + kLibrariesCopied +
                       kTrigger + Configuring() + kStatusCleared + kRebuildSuccess + kDone +
                       Summary(1, 0, 1, 0));
  ExpectDeployed(a);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(a / "kavowsc/ip_table.h")));
  EXPECT_EQ(ReadFile(a / "kavowsc/ip_table.h"), kNetHeader);
  EXPECT_EQ(Names(a / "kavowsc"), (std::set<std::string>{"ip_table.h", "kavo.h", "net"}));
}

TEST_F(FanrigRunTest, HeaderLinkOutsideTheTreeFailsTheHeaderCopy) {
  // The only header is a link to a file outside the core's header tree.
  fs::remove_all(kCoreHeaders);
  fs::create_directories(kCoreHeaders);
  WriteFile(work_ / "outside/secret.h", "secret");
  fs::create_symlink(work_ / "outside/secret.h", kCoreHeaders / "escape.h");
  const fs::path a = MakeProject("a", "touch rebuilt\n");
  WriteConfig({{"a", a.native()}});

  EXPECT_EQ(Run(), Processing("a") + kHeadersCleared + ProgressLine(0, 1) +
                       HeaderCopyFailed(a / "kavowsc") + Summary(0, 1, 0, 0));
  EXPECT_TRUE(fs::is_empty(a / "kavowsc"));
  EXPECT_EQ(Names(work_ / "outside"), std::set<std::string>{"secret.h"});
  EXPECT_EQ(ReadFile(work_ / "outside/secret.h"), "secret");
  EXPECT_FALSE(fs::exists(a / "so"));
  EXPECT_FALSE(fs::exists(a / "build/rebuilt"));
}

TEST_F(FanrigRunTest, CoreHeaderTreeIsNeverCleared) {
  // Header directories that are the core's header tree, lie inside it, or
  // (through a link) contain it; the last target has no "Path" and the run
  // starts in the core's build directory.
  fs::create_directories(work_ / "linked");
  fs::create_directory_symlink(kCoreBuild, work_ / "linked/kavowsc");
  WriteConfig({{"core-build", kCoreBuild.native()},
               {"inside", kCoreHeaders.native()},
               {"linked", (work_ / "linked").native()},
               {"no-path", std::nullopt}});
  const std::string config = ReadFile(kConfig);

  EXPECT_EQ(Run(kCoreBuild), Processing("core-build") + ClearFailed(kCoreHeaders) +
                                 Processing("inside") + ClearFailed(kCoreHeaders / "kavowsc") +
                                 Processing("linked") + ClearFailed(work_ / "linked/kavowsc") +
                                 Processing("no-path") + ClearFailed("kavowsc") +
                                 Summary(0, 4, 0, 0));
  EXPECT_EQ(ReadFile(kCoreHeaders / "kavo.h"), kCoreHeader);
  EXPECT_EQ(ReadFile(kCoreHeaders / "net/ip_table.h"), kNetHeader);
  EXPECT_TRUE(fs::is_directory(kCoreHeaders / "empty/deeper"));
  EXPECT_EQ(ReadFile(kCoreLibraries / "libkavo.so"), kCoreLibrary);
  EXPECT_EQ(ReadFile(kConfig), config);
  EXPECT_TRUE(fs::is_symlink(work_ / "linked/kavowsc"));
}

// ---------------------------------------------------------------------------

TEST_F(FanrigRunTest, ProjectDirectoryReachesBashLiterally) {
  // Relative "Path"s, resolved against the run's working directory: one with
  // shell syntax and a leading '-', one with a newline. The scripts print
  // where they run and fail, so that the dump shows it.
  const std::string meta = "-d 'q' $(touch pwned) `touch pwned2` ; touch pwned3 \"x\\";
  const std::string newline = "new\nline";
  MakeProject(meta, "pwd\nexit 1\n");
  MakeProject(newline, "pwd\nexit 1\n");
  WriteConfig({{"meta", meta}, {"newline", newline}});

  const std::string work = work_.path().native();
  EXPECT_EQ(Run(), Deployed("meta") + Configuring() + kStatusCleared +
                       Dump({work + "/" + meta + "/build\n"}) + kRebuildFailed + kDone +
                       Deployed("newline") + Configuring() + kStatusCleared +
                       Dump({work + "/new\n", "line/build\n"}) + kRebuildFailed + kDone +
                       Summary(2, 0, 0, 2));
  ExpectDeployed(work_ / meta);
  ExpectDeployed(work_ / newline);
  // Nothing of the text was run as a command, anywhere.
  for (const fs::path& dir : {work_.path(), work_ / meta, work_ / meta / "build", kCoreBuild}) {
    for (const char* name : {"pwned", "pwned2", "pwned3"}) {
      EXPECT_FALSE(fs::exists(dir / name)) << dir / name;
    }
  }
}

TEST_F(FanrigRunTest, RealCMakeDependentBuildsAndShowsItsPhases) {
  const fs::path app =
      MakeProject("app",
                  "set -e\n"
                  "unset MAKEFLAGS MFLAGS MAKELEVEL\n"
                  "cmake -S .. -B out -G 'Unix Makefiles' -DCMAKE_BUILD_TYPE=Release\n"
                  "make -C out\n");
  WriteFile(app / "CMakeLists.txt",
            "cmake_minimum_required(VERSION 3.16)\n"
            "project(app CXX)\n"
            "add_executable(app main.cpp greeting.cpp)\n"
            "target_include_directories(app PRIVATE \"${CMAKE_CURRENT_SOURCE_DIR}/kavowsc\")\n");
  WriteFile(app / "main.cpp",
            "#include <iostream>\n"
            "#include <string>\n"
            "#include \"kavo.h\"\n"
            "std::string Greeting();\n"
            "int main() { std::cout << Greeting() << \" \" << KAVO_CORE_VERSION << \"\\n\"; }\n");
  WriteFile(app / "greeting.cpp",
            "#include <string>\nstd::string Greeting() { return \"hello\"; }\n");
  WriteConfig({{"app", app.native()}});

  const std::string output = Run();
  const std::string head = Deployed("app");
  const std::string tail = kRebuildSuccess + kDone + Summary(1, 0, 1, 0);
  ASSERT_GT(output.size(), head.size() + tail.size()) << output;
  EXPECT_EQ(output.substr(0, head.size()), head) << output;
  ASSERT_EQ(output.substr(output.size() - tail.size()), tail) << output;

  // Between them, only status lines: first configuring, then compiling with
  // make's own percentages and linking, and the line cleared at the end.
  const std::string live = output.substr(head.size(), output.size() - head.size() - tail.size());
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < live.size();) {
    const std::size_t end = live.find('\r', start);
    ASSERT_NE(end, std::string::npos) << live;
    lines.push_back(live.substr(start, end + 1 - start));
    start = end + 1;
  }
  ASSERT_GE(lines.size(), 4u) << live;
  EXPECT_EQ(lines.front(), Configuring());
  EXPECT_EQ(lines.back(), kStatusCleared);
  // The first compile message switches the phase, drawn at 0.
  const auto first_change = std::find_if(
      lines.begin(), lines.end(), [](const std::string& line) { return line != Configuring(); });
  EXPECT_EQ(*first_change, Compiling(0)) << live;
  EXPECT_NE(std::find(first_change, lines.end(), Linking()), lines.end()) << live;
  int compiling_with_percentage = 0;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    bool known = lines[i] == Configuring() || lines[i] == Linking();
    for (int percent = 0; percent <= 100; ++percent) {
      if (lines[i] == Compiling(percent)) {
        known = true;
        if (percent > 0) ++compiling_with_percentage;
      }
    }
    EXPECT_TRUE(known) << "unexpected status line: " << lines[i];
  }
  EXPECT_GE(compiling_with_percentage, 1) << live;

  // The program was built against the distributed header.
  const testsupport::CommandResult ran = RunCommand(Quoted(app / "build/out/app"));
  EXPECT_EQ(ran.exit_code, 0);
  EXPECT_EQ(ran.output, "hello 2.0\n");
}

}  // namespace
