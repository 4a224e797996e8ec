// The real fanrig binary distributing a core library built by CMake with a
// VERSION and a SOVERSION (libver.so -> libver.so.1 -> libver.so.1.2.3) to a
// dependent whose rebuild links a program against so/libver.so with its rpath
// at so/ and runs it: the program finds libver.so.1, a new release replaces
// the chain and takes away only the file that fanrig put there, and the dry
// run foresees every change the run makes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "e2e_fixture.h"
#include "testsupport/file_util.h"
#include "testsupport/run_command.h"
#include "testsupport/tmpfs_mount.h"

namespace {

using namespace fanrig_e2e;
using testsupport::ReadFile;
using testsupport::WriteFile;

// The entries of a library directory: a link by its target, a file by its
// content (a library's bytes).
std::map<std::string, std::string> Entries(const fs::path& dir) {
  std::map<std::string, std::string> entries;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_symlink()) {
      entries[name] = "link:" + fs::read_symlink(entry.path()).string();
    } else {
      entries[name] = "file:" + ReadFile(entry.path());
    }
  }
  return entries;
}

// What tells `before` from `after`, as dry-run lines for so/.
std::set<std::string> Changes(const std::map<std::string, std::string>& before,
                              const std::map<std::string, std::string>& after) {
  std::set<std::string> changes;
  for (const auto& [name, value] : after) {
    const auto old = before.find(name);
    if (old == before.end()) {
      changes.insert("A so/" + name);
    } else if (old->second != value) {
      changes.insert("M so/" + name);
    }
  }
  for (const auto& [name, value] : before) {
    if (!after.contains(name)) changes.insert("D so/" + name);
  }
  return changes;
}

// The so/ lines of a dry run's standard output (without colours).
std::set<std::string> ForeseenLibraryLines(const std::string& out) {
  std::set<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.size() > 3 && line[0] == '\t' && line.substr(2, 4) == " so/") {
      lines.insert(line.substr(1));
    }
  }
  return lines;
}

class VersionedLibraryTest : public FixtureCoreTest {
 protected:
  void SetUp() override {
    FixtureCoreTest::SetUp();
    if (HasFatalFailure()) return;
    WriteFile(kCoreHeaders / "ver.h", "#pragma once\nint ver_answer();\n");
    project_ = work_ / "my app";
    // Links against the copy of libver.so; the program looks for its
    // libraries in so/ and writes what it gets from the library.
    WriteFile(project_ / "app.cc",
              "#include <cstdio>\n#include \"kavowsc/ver.h\"\n"
              "int main() { std::printf(\"%d\\n\", ver_answer()); }\n");
    WriteFile(project_ / "build/rebuild.sh",
              "set -e\n"
              "c++ -I.. ../app.cc -o app ../so/libver.so -Wl,-rpath,\"$(cd ../so && pwd)\"\n"
              "./app > ../answer\n");
    WriteFile(project_ / "so/libmine.so.1", "a library of the user's own");
    WriteConfig({{"app", project_.string()}});
  }

  // Builds the core library with CMake into the core's so/, as release
  // `version` whose ver_answer() gives `answer`.
  void BuildCore(const std::string& version, int answer) {
    const fs::path source = work_ / "core-src";
    WriteFile(source / "ver.cc", "int ver_answer() { return " + std::to_string(answer) + "; }\n");
    WriteFile(source / "CMakeLists.txt",
              "cmake_minimum_required(VERSION 3.16)\nproject(ver CXX)\n"
              "add_library(ver SHARED ver.cc)\n"
              "set_target_properties(ver PROPERTIES VERSION " +
                  version +
                  " SOVERSION 1\n"
                  "  LIBRARY_OUTPUT_DIRECTORY \"" +
                  kCoreLibraries.string() + "\")\n");
    const testsupport::CommandResult built = testsupport::RunCommand(
        "cmake -S " + Quoted(source) + " -B " + Quoted(work_ / "core-build") +
        " -G Ninja >/dev/null 2>&1 && cmake --build " + Quoted(work_ / "core-build") + " 2>&1");
    ASSERT_EQ(built.exit_code, 0) << built.output;
  }

  // A dry run's so/ lines, then the run; checks that the dry run foresaw
  // exactly what the run changed, and that the program ran with the library.
  void DistributeAndRun(const std::string& answer) {
    const auto before = Entries(project_ / "so");
    const RunOutput dry = RunFanrig(work_.path(), work_ / "stderr", "--dry-run", "NO_COLOR=1 ");
    ASSERT_EQ(dry.exit_code, 0) << dry.out << dry.err;
    EXPECT_EQ(Entries(project_ / "so"), before) << "the dry run changed nothing";
    const RunOutput run = RunFanrig(work_.path(), work_ / "stderr", "--exit-code");
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(ForeseenLibraryLines(dry.out), Changes(before, Entries(project_ / "so")));
    EXPECT_EQ(ReadFile(project_ / "answer"), answer + "\n");
  }

  fs::path project_;
};

TEST_F(VersionedLibraryTest, TheChainIsCarriedOverAndTheProgramRuns) {
  BuildCore("1.2.3", 42);
  ASSERT_TRUE(fs::is_symlink(kCoreLibraries / "libver.so.1"));
  DistributeAndRun("42");
  const auto first = Entries(project_ / "so");
  EXPECT_EQ(first.at("libver.so.1"), "link:libver.so.1.2.3");
  EXPECT_EQ(first.at("libver.so"), first.at("libver.so.1.2.3"));
  EXPECT_EQ(first.at("libmine.so.1"), "file:a library of the user's own");

  // Nothing changed: nothing foreseen, nothing written.
  DistributeAndRun("42");
  EXPECT_EQ(Entries(project_ / "so"), first);

  // A new release, built clean: the old file is gone from the core.
  fs::remove(kCoreLibraries / "libver.so.1.2.3");
  BuildCore("1.3.0", 43);
  DistributeAndRun("43");
  const auto second = Entries(project_ / "so");
  EXPECT_EQ(second.at("libver.so.1"), "link:libver.so.1.3.0");
  EXPECT_FALSE(second.contains("libver.so.1.2.3"));
  EXPECT_EQ(second.at("libmine.so.1"), "file:a library of the user's own");
}

using VersionedLibraryRemovalTest = FixtureCoreTest;

// A versioned library that the run put in a dependent and the core then
// dropped, on a file system that became read-only: the run fails with the
// reason, the file stays, and the dry run foresees the same reason.
TEST_F(VersionedLibraryRemovalTest, AStaleOneThatCannotGoIsForeseen) {
  fs::create_directory(work_ / "disk");
  testsupport::TmpfsMount disk(work_ / "disk", 1 << 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.reason();
  const fs::path project = work_ / "disk/app";
  WriteFile(kCoreHeaders / "kavo.h", kCoreHeader);
  WriteFile(kCoreLibraries / "libkavo.so", kCoreLibrary);
  WriteFile(kCoreLibraries / "libold.so.1", "old release");
  WriteFile(project / "build/rebuild.sh", "exit 0\n");
  WriteConfig({{"app", project.string()}});
  ASSERT_EQ(RunFanrig(work_.path(), work_ / "stderr", "--exit-code").exit_code, 0);
  ASSERT_TRUE(fs::exists(project / "so/libold.so.1"));

  fs::remove(kCoreLibraries / "libold.so.1");
  ASSERT_TRUE(disk.MakeReadOnly()) << disk.reason();
  const std::string reason =
      (project / "so/libold.so.1").string() + ": cannot remove: Read-only file system";
  const RunOutput dry = RunFanrig(work_.path(), work_ / "stderr", "--dry-run", "NO_COLOR=1 ");
  EXPECT_NE(dry.out.find("\twould fail to copy libraries: " + reason + "\n"), std::string::npos)
      << dry.out;
  const RunOutput run = RunFanrig(work_.path(), work_ / "stderr", "--exit-code");
  EXPECT_NE(run.exit_code, 0);
  EXPECT_EQ(run.err,
            "fanrig: " + reason + "\nfanrig: app: copy libraries failed: " + reason + "\n");
  EXPECT_EQ(ReadFile(project / "so/libold.so.1"), "old release");
}

}  // namespace
