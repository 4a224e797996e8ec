// Faults a distribution meets outside the happy path, each made real with the
// real fanrig binary on real trees: full and read-only file systems, a very
// large configuration and header tree, very long and non-UTF-8 paths, link
// loops, and a header tree that changes while it is copied. Every case checks
// the same promises: the user is told (a red line naming the directory), the
// run goes on and ends with its summary, nothing is lost, no temporary file
// stays behind, and nothing outside a dependent's kavowsc/, so/ and build/ is
// written. docs/RELIABILITY.md lists these cases with the other fault tests.

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "e2e_fixture.h"
#include "sha256.h"
#include "testsupport/file_util.h"
#include "testsupport/run_command.h"
#include "testsupport/temp_dir.h"
#include "testsupport/tmpfs_mount.h"

namespace {

using namespace fanrig_e2e;
using testsupport::ReadFile;
using testsupport::WriteFile;

// A whole target whose headers and libraries are the standard core's and whose
// rebuild prints nothing and succeeds.
std::string Succeeded(const std::string& name) {
  return Deployed(name, 2, 2) + Configuring() + kStatusCleared + kRebuildSuccess + kDone;
}

// Compares long outputs by the first difference instead of printing megabytes.
void ExpectSameText(const std::string& actual, const std::string& expected) {
  if (actual == expected) return;
  const std::size_t at =
      std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end()).first -
      actual.begin();
  const std::size_t from = at < 200 ? 0 : at - 200;
  ADD_FAILURE() << "outputs differ at byte " << at << " (sizes " << actual.size() << " and "
                << expected.size() << ")\nactual:   " << actual.substr(from, 400)
                << "\nexpected: " << expected.substr(from, 400);
}

void WriteConfig(const std::vector<std::pair<std::string, fs::path>>& targets) {
  std::string text = "[\n";
  for (const auto& [name, path] : targets) {
    if (text.size() > 2) text += ",\n";
    text += "{\"Program\": " + JsonString(name) + ", \"Path\": " + JsonString(path.native()) + "}";
  }
  WriteFile(kConfig, text + "\n]\n");
}

// ---------------------------------------------------------------------------
// What is on disk.

// Every entry below `root` by relative path: "dir", "link:<target>" or
// "file:<mode>:<content>"; the directories named in `skipped` (relative to
// `root`) are left out with everything below them. Links are not followed.
std::map<std::string, std::string> Tree(const fs::path& root,
                                        const std::set<fs::path>& skipped = {}) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(fs::symlink_status(root))) return tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path relative = it->path().lexically_relative(root);
    if (skipped.count(relative) != 0) {
      it.disable_recursion_pending();
      continue;
    }
    const fs::file_status status = it->symlink_status();
    if (fs::is_symlink(status)) {
      tree[relative] = "link:" + fs::read_symlink(it->path()).native();
    } else if (fs::is_directory(status)) {
      tree[relative] = "dir";
    } else {
      tree[relative] = fmt::format("file:{:o}:", static_cast<unsigned>(status.permissions())) +
                       ReadFile(it->path());
    }
  }
  return tree;
}

// What a dependent may have written: its kavowsc/, so/ and build/.
std::set<fs::path> OutputsOf(std::initializer_list<fs::path> projects_relative) {
  std::set<fs::path> outputs;
  for (const fs::path& project : projects_relative) {
    for (const char* dir : {"kavowsc", "so", "build"}) outputs.insert(project / dir);
  }
  return outputs;
}

// Temporary files of the replace-by-rename copy left anywhere below `root`.
std::vector<fs::path> Temporaries(const fs::path& root) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().filename();
    if (name.find(".fanrig-") != std::string::npos) found.push_back(entry.path());
  }
  return found;
}

// The regular files below `dir` by relative path, with their content.
std::map<std::string, std::string> Files(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file())
      files[entry.path().lexically_relative(dir)] = ReadFile(entry.path());
  }
  return files;
}

class FaultTest : public FixtureCoreTest {
 protected:
  // The standard core: two headers, one of them nested, and two libraries.
  void SetUp() override {
    FixtureCoreTest::SetUp();
    if (HasFatalFailure()) return;
    WriteFile(kCoreHeaders / "kavo.h", "#pragma once\n");
    WriteFile(kCoreHeaders / "net/ip_table.h", "#pragma once\nclass IPTable;\n");
    WriteFile(kCoreLibraries / "libkavo.so", "core library, build 2");
    WriteFile(kCoreLibraries / "libkavo_net.so", "net library, build 2");
  }

  // A project below the work directory whose rebuild notes where it ran.
  fs::path MakeProject(const fs::path& relative) {
    fs::path project = work_ / relative;
    WriteFile(project / "build/rebuild.sh", "pwd > ran_in.txt\n");
    return project;
  }

  // Runs fanrig in the work directory; it must exit with status 0.
  RunOutput Run() {
    RunOutput result = RunFanrig(work_.path(), scratch_ / "stderr");
    EXPECT_EQ(result.exit_code, 0);
    return result;
  }

  static void ExpectDeployedAndRebuilt(const fs::path& project) {
    EXPECT_EQ(Files(project / "kavowsc"), Files(kCoreHeaders)) << project;
    EXPECT_EQ(Files(project / "so"), Files(kCoreLibraries)) << project;
    EXPECT_EQ(ReadFile(project / "build/ran_in.txt"), (project / "build").native() + "\n");
  }

  testsupport::TempDir scratch_;
};

// Each failed step explains itself on standard error, one line per failure
// when it happens, and one line naming its dependent and step after the
// summary, with the same reason.
void ExpectReasons(const std::string& err, int failures) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < err.size();) {
    const std::size_t end = err.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "unterminated: " << err.substr(start);
    ASSERT_EQ(err.compare(start, 8, "fanrig: "), 0) << err.substr(start, end - start);
    lines.push_back(err.substr(start + 8, end - start - 8));
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), 2 * static_cast<std::size_t>(failures)) << err.substr(0, 2000);
  for (std::size_t i = 0; i < lines.size() / 2; ++i) {
    const std::string& named = lines[lines.size() / 2 + i];
    EXPECT_NE(named.find(" failed: "), std::string::npos) << named;
    EXPECT_TRUE(named.ends_with(": " + lines[i])) << named << "\n" << lines[i];
  }
}

// ---------------------------------------------------------------------------
// File systems that refuse writes.

TEST_F(FaultTest, DiskFullDuringHeaderCopyKeepsOnlyWholeHeaders) {
  // Six headers of 32 KiB each into a header directory that holds 96 KiB.
  fs::remove_all(kCoreHeaders);
  constexpr int kHeaders = 6;
  for (int i = 0; i < kHeaders; ++i) {
    WriteFile(kCoreHeaders / fmt::format("h{}.h", i),
              std::string(std::size_t{32} * 1024, static_cast<char>('a' + i)));
  }
  const fs::path a = MakeProject("a");
  fs::create_directories(a / "kavowsc");
  testsupport::TmpfsMount disk(a / "kavowsc", std::size_t{96} * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.reason();
  WriteFile(a / "kavowsc/stale.h", "from the last run");
  const fs::path b = MakeProject("b");
  WriteConfig({{"a", a}, {"b", b}});
  const auto outside = Tree(work_.path(), OutputsOf({"a", "b"}));

  const RunOutput run = Run();

  // Whole copies only, each equal to its source, and fewer than all of them.
  const auto copied = Files(a / "kavowsc");
  ASSERT_GT(copied.size(), 0u);
  ASSERT_LT(copied.size(), static_cast<std::size_t>(kHeaders));
  for (const auto& [name, content] : copied) EXPECT_EQ(content, ReadFile(kCoreHeaders / name));
  std::string bar;
  for (int done = 0; done <= static_cast<int>(copied.size()); ++done) {
    bar += ProgressLine(done, kHeaders);
  }
  ExpectSameText(run.out, Processing("a") + kHeadersCleared + bar +
                              HeaderCopyFailed(a / "kavowsc") + Processing("b") + kHeadersCleared +
                              ProgressBar(kHeaders) + kHeadersCopied + ProgressBar(2) +
                              kLibrariesCopied + kTrigger + Configuring() + kStatusCleared +
                              kRebuildSuccess + kDone + Summary(1, 1, 1, 0));
  ExpectReasons(run.err, 1);
  EXPECT_TRUE(Temporaries(a).empty());
  EXPECT_FALSE(fs::exists(a / "so"));
  EXPECT_FALSE(fs::exists(a / "build/ran_in.txt"));
  ExpectDeployedAndRebuilt(b);
  EXPECT_EQ(Tree(work_.path(), OutputsOf({"a", "b"})), outside);
}

TEST_F(FaultTest, ReadOnlyFileSystemUnderADependentFailsItsStepAndKeepsItsFiles) {
  // Read-only mounts: a whole project (its old headers cannot be removed), an
  // empty header directory (nothing can be copied in) and a library directory
  // holding an old library (which must stay). The last target is writable.
  const fs::path whole = work_ / "a-project";
  const fs::path headers = MakeProject("b-headers");
  const fs::path libraries = MakeProject("c-libraries");
  const fs::path ok = MakeProject("d-ok");
  for (const fs::path& dir : {whole, headers / "kavowsc", libraries / "so"}) {
    fs::create_directories(dir);
  }
  testsupport::TmpfsMount whole_disk(whole, 1 << 20);
  testsupport::TmpfsMount header_disk(headers / "kavowsc", 1 << 20);
  testsupport::TmpfsMount library_disk(libraries / "so", 1 << 20);
  for (const auto* disk : {&whole_disk, &header_disk, &library_disk}) {
    if (!disk->mounted()) GTEST_SKIP() << disk->reason();
  }
  WriteFile(whole / "build/rebuild.sh", "pwd > ran_in.txt\n");
  WriteFile(whole / "kavowsc/old.h", "old header");
  WriteFile(whole / "so/libkavo.so", "core library, build 1");
  WriteFile(libraries / "so/libkavo.so", "core library, build 1");
  for (auto* disk : {&whole_disk, &header_disk, &library_disk}) {
    ASSERT_TRUE(disk->MakeReadOnly()) << disk->reason();
  }
  WriteConfig(
      {{"a-project", whole}, {"b-headers", headers}, {"c-libraries", libraries}, {"d-ok", ok}});
  const auto before = Tree(work_.path(), OutputsOf({"d-ok"}));

  const RunOutput run = Run();

  ExpectSameText(run.out, Processing("a-project") + ClearFailed(whole / "kavowsc") +
                              Processing("b-headers") + kHeadersCleared + ProgressLine(0, 2) +
                              HeaderCopyFailed(headers / "kavowsc") + Processing("c-libraries") +
                              kHeadersCleared + ProgressBar(2) + kHeadersCopied +
                              ProgressLine(0, 2) + LibraryCopyFailed(libraries / "so") +
                              Succeeded("d-ok") + Summary(1, 3, 1, 0));
  ExpectReasons(run.err, 3);
  // Only the writable parts changed: c-libraries' headers, and d-ok.
  auto after = Tree(work_.path(), OutputsOf({"d-ok"}));
  for (const char* added : {"c-libraries/kavowsc", "c-libraries/kavowsc/kavo.h",
                            "c-libraries/kavowsc/net", "c-libraries/kavowsc/net/ip_table.h"}) {
    EXPECT_EQ(after.erase(added), 1u) << added;
  }
  EXPECT_EQ(after, before);
  ExpectDeployedAndRebuilt(ok);
}

// ---------------------------------------------------------------------------
// Size: many targets, many headers, long paths.

TEST_F(FaultTest, TenThousandTargetsRunInNameOrderEachOnItsOwn) {
  // Listed in reverse order. Every hundredth target is a working project; the
  // others have a file where their header directory belongs, so that they fail
  // at once (a rebuild costs a process each, and the case is about the size of
  // the configuration, not about 10,000 builds). The projects lie on a tmpfs,
  // so that the case measures fanrig, not the disk's flushes.
  const fs::path deps = work_ / "deps";
  fs::create_directories(deps);
  testsupport::TmpfsMount disk(deps, 256u << 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.reason();
  constexpr int kTargets = 10'000;
  constexpr int kEvery = 100;
  const auto name_of = [](int i) { return fmt::format("t{:05}", i); };
  std::vector<std::pair<std::string, fs::path>> targets;
  std::set<fs::path> outputs;
  for (int i = kTargets - 1; i >= 0; --i) {
    const fs::path project = deps / name_of(i);
    if (i % kEvery == 0) {
      WriteFile(project / "build/rebuild.sh", "pwd > ran_in.txt\n");
      for (const char* dir : {"kavowsc", "so", "build"}) outputs.insert(name_of(i) / fs::path(dir));
    } else {
      WriteFile(project / "kavowsc", "not a directory");
    }
    targets.emplace_back(name_of(i), project);
  }
  WriteConfig(targets);
  const auto before = Tree(deps, outputs);

  const auto start = std::chrono::steady_clock::now();
  const RunOutput run = Run();
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
  RecordProperty("seconds", fmt::format("{:.1f}", seconds.count()));

  std::string expected;
  for (int i = 0; i < kTargets; ++i) {
    expected += i % kEvery == 0
                    ? Succeeded(name_of(i))
                    : Processing(name_of(i)) + ClearFailed(deps / name_of(i) / "kavowsc");
  }
  constexpr int kWorking = kTargets / kEvery;
  ExpectSameText(run.out, expected + Summary(kWorking, kTargets - kWorking, kWorking, 0));
  ExpectReasons(run.err, kTargets - kWorking);
  EXPECT_EQ(Tree(deps, outputs), before);
  for (int i = 0; i < kTargets; i += kEvery) ExpectDeployedAndRebuilt(deps / name_of(i));
}

TEST_F(FaultTest, HundredThousandHeadersArriveWithTheirBarDrawnForEach) {
  // 100 directories of 1,000 headers each; the file's name is its content.
  // The header tree and the project lie on tmpfs mounts, so that the case
  // measures fanrig, not the disk.
  fs::remove_all(kCoreHeaders);
  fs::create_directories(kCoreHeaders);
  testsupport::TmpfsMount core_disk(kCoreHeaders, 1u << 30);
  if (!core_disk.mounted()) GTEST_SKIP() << core_disk.reason();
  constexpr int kDirs = 100;
  constexpr int kPerDir = 1'000;
  constexpr int kHeaders = kDirs * kPerDir;
  for (int d = 0; d < kDirs; ++d) {
    fs::create_directories(kCoreHeaders / fmt::format("d{}", d));
    for (int f = 0; f < kPerDir; ++f) {
      const std::string name = fmt::format("d{}/h{}.h", d, f);
      WriteFile(kCoreHeaders / name, name);
    }
  }
  const fs::path deps = work_ / "deps";
  fs::create_directories(deps);
  testsupport::TmpfsMount disk(deps, 1u << 30);
  if (!disk.mounted()) GTEST_SKIP() << disk.reason();
  WriteFile(deps / "a/build/rebuild.sh", "pwd > ran_in.txt\n");
  WriteFile(deps / "a/kavowsc/d7/stale.h", "from the last run");
  WriteConfig({{"a", deps / "a"}});

  const auto start = std::chrono::steady_clock::now();
  const RunOutput run = Run();
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
  RecordProperty("seconds", fmt::format("{:.1f}", seconds.count()));

  // The bar is drawn once at 0 and once per header, then the rest as usual.
  const std::string head = Processing("a") + kHeadersCleared;
  const std::string tail = kHeadersCopied + ProgressBar(2) + kLibrariesCopied + kTrigger +
                           Configuring() + kStatusCleared + kRebuildSuccess + kDone +
                           Summary(1, 0, 1, 0);
  ASSERT_GT(run.out.size(), head.size() + tail.size());
  EXPECT_EQ(run.out.substr(0, head.size()), head);
  EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
  const std::string bar = run.out.substr(head.size(), run.out.size() - head.size() - tail.size());
  EXPECT_EQ(std::count(bar.begin(), bar.end(), '\r'), kHeaders + 1);
  EXPECT_EQ(bar.substr(0, ProgressLine(0, kHeaders).size()), ProgressLine(0, kHeaders));
  EXPECT_TRUE(bar.ends_with(ProgressLine(kHeaders, kHeaders))) << bar.substr(bar.size() - 100);

  std::size_t arrived = 0;
  for (const auto& [name, content] : Files(deps / "a/kavowsc")) {
    EXPECT_EQ(name, content);
    ++arrived;
  }
  EXPECT_EQ(arrived, static_cast<std::size_t>(kHeaders));
  EXPECT_EQ(ReadFile(deps / "a/build/ran_in.txt"), (deps / "a/build").native() + "\n");
}

TEST_F(FaultTest, ProjectPathOfFourThousandBytesIsDistributedAndRebuilt) {
  // Nested directories of 199-byte names up to a 4,000-byte project path; the
  // deepest header then lies at over 4,020 bytes, near the system's 4,096.
  fs::path project = work_.path();
  while (project.native().size() + 200 < 4'000) project /= std::string(199, 'p');
  project /= std::string(4'000 - project.native().size() - 1, 'q');
  ASSERT_EQ(project.native().size(), 4'000u);
  WriteFile(project / "build/rebuild.sh", "pwd > ran_in.txt\n");
  WriteConfig({{"long", project}});

  const RunOutput run = Run();

  ExpectSameText(run.out, Succeeded("long") + Summary(1, 0, 1, 0));
  EXPECT_EQ(run.err, "");
  ExpectDeployedAndRebuilt(project);
  EXPECT_TRUE(Temporaries(work_.path()).empty());
}

// ---------------------------------------------------------------------------
// Names: bytes that are not UTF-8, and links that never end.

TEST_F(FaultTest, NamesAndPathsThatAreNotUtf8PassThroughAsBytes) {
  // A lone continuation byte, an overlong encoding and Latin-1 text, in the
  // program's name, its project directory and the header tree's names.
  const std::string name = "prog-\x80-\xc0\xaf";
  const fs::path project = MakeProject("caf\xe9 \xff\xfe");
  WriteFile(kCoreHeaders / "na\xefve/\xe9t\xe9.h", "latin-1 names");
  WriteConfig({{name, project}});

  const RunOutput run = Run();

  ExpectSameText(run.out, Processing(name) + kHeadersCleared + ProgressBar(3) + kHeadersCopied +
                              ProgressBar(2) + kLibrariesCopied + kTrigger + Configuring() +
                              kStatusCleared + kRebuildSuccess + kDone + Summary(1, 0, 1, 0));
  EXPECT_EQ(run.err, "");
  ExpectDeployedAndRebuilt(project);
  EXPECT_EQ(ReadFile(project / "kavowsc/na\xefve/\xe9t\xe9.h"), "latin-1 names");
}

TEST_F(FaultTest, LinkLoopsInTheHeaderTree) {
  // A directory link to its own directory is not descended into, so it costs
  // nothing. Two file links that point at each other have no type at all: the
  // header copy fails rather than guessing, and writes nothing outside.
  fs::create_directory_symlink(".", kCoreHeaders / "net/self");
  const fs::path a = MakeProject("a");
  WriteConfig({{"a", a}});
  ExpectSameText(Run().out, Succeeded("a") + Summary(1, 0, 1, 0));
  ExpectDeployedAndRebuilt(a);
  EXPECT_FALSE(fs::exists(fs::symlink_status(a / "kavowsc/net/self")));

  fs::create_symlink("pong.h", kCoreHeaders / "ping.h");
  fs::create_symlink("ping.h", kCoreHeaders / "pong.h");
  fs::remove(a / "build/ran_in.txt");
  const auto outside = Tree(work_.path(), OutputsOf({"a"}));
  const RunOutput run = Run();
  EXPECT_TRUE(run.out.starts_with(Processing("a") + kHeadersCleared)) << run.out;
  EXPECT_TRUE(run.out.ends_with(HeaderCopyFailed(a / "kavowsc") + Summary(0, 1, 0, 0))) << run.out;
  ExpectReasons(run.err, 1);
  EXPECT_TRUE(Temporaries(a).empty());
  EXPECT_FALSE(fs::exists(a / "build/ran_in.txt"));
  EXPECT_EQ(Tree(work_.path(), OutputsOf({"a"})), outside);
}

// ---------------------------------------------------------------------------
// A header tree that changes during the copy.

// A background shell that adds and removes headers and whole directories of
// the core's header tree until the object goes.
class HeaderChurn {
 public:
  HeaderChurn() {
    pid_ = fork();
    if (pid_ == 0) {
      const std::string headers = QuoteForShell(kCoreHeaders.native());
      execl("/bin/bash", "bash", "-c",
            ("cd " + headers +
             " && i=0; while :; do i=$((i + 1));"
             " mkdir -p churn/$((i % 7)) && echo $i > churn/$((i % 7))/h$i.h;"
             " echo $i > top$((i % 13)).h; rm -f top$(((i + 5) % 13)).h;"
             " ((i % 50 == 0)) && rm -rf churn/$((i % 7 + 1));"
             " done")
                .c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~HeaderChurn() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  HeaderChurn(const HeaderChurn&) = delete;
  HeaderChurn& operator=(const HeaderChurn&) = delete;

 private:
  pid_t pid_ = -1;
};

TEST_F(FaultTest, HeaderTreeChangingDuringTheCopyEndsCleanlyEveryTime) {
  // Many headers make each copy long enough to meet the churn. The projects
  // lie on a tmpfs, so that the copies are not slowed by the disk's flushes.
  for (int i = 0; i < 300; ++i) WriteFile(kCoreHeaders / fmt::format("s/h{}.h", i), "stable");
  fs::create_directories(work_ / "deps");
  testsupport::TmpfsMount disk(work_ / "deps", 64u << 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.reason();
  const fs::path a = MakeProject("deps/a");
  const fs::path b = MakeProject("deps/b");
  WriteConfig({{"a", a}, {"b", b}});
  const auto outside = Tree(work_.path(), OutputsOf({"deps/a", "deps/b"}));
  const auto libraries = Tree(kCoreLibraries);

  int failed_copies = 0;
  {
    HeaderChurn churn;
    for (int round = 0; round < 20; ++round) {
      const RunOutput run = Run();
      // Each target either completes or fails at its header copy, and the run
      // always reaches its summary.
      for (const std::string name : {"a", "b"}) {
        const fs::path headers = work_ / "deps" / name / "kavowsc";
        const std::size_t at = run.out.find(Processing(name));
        ASSERT_NE(at, std::string::npos) << run.out;
        const std::size_t end = run.out.find(HeaderCopyFailed(headers), at);
        const std::size_t done = run.out.find(kDone, at);
        ASSERT_TRUE(end != std::string::npos || done != std::string::npos) << run.out;
        if (end != std::string::npos && (done == std::string::npos || end < done)) ++failed_copies;
        EXPECT_TRUE(Temporaries(work_ / "deps" / name).empty()) << round;
        // A header that arrived is whole: the stable ones are never changed.
        for (const auto& [file, content] : Files(headers)) {
          if (file.starts_with("s/")) {
            EXPECT_EQ(content, "stable") << file;
          }
        }
      }
      EXPECT_TRUE(
          run.out.ends_with(" Failure\033[0m\n\033[36m" + std::string(60, '=') + "\033[0m\n"))
          << run.out;
      EXPECT_EQ(Tree(work_.path(), OutputsOf({"deps/a", "deps/b"})), outside) << round;
    }
  }
  RecordProperty("failed_header_copies_of_40", failed_copies);
  EXPECT_EQ(Tree(kCoreLibraries), libraries);

  // Once the tree is still again, the next run distributes it whole.
  const RunOutput run = Run();
  ExpectSameText(run.out.substr(run.out.size() - Summary(2, 0, 2, 0).size()), Summary(2, 0, 2, 0));
  for (const fs::path& project : {a, b}) ExpectDeployedAndRebuilt(project);
}

// ---------------------------------------------------------------------------
// Build logs too large to keep in memory.

// The chunks of `output` as the failure dump shows them, read plainly: cut
// after a newline or after 511 bytes, each chunk's text ending at its first
// NUL, colour sequences removed.
std::vector<std::string> ShownChunks(const std::string& output) {
  static const std::regex colour("(\\x1b|\\\\e|\\\\033)\\[[0-9;]*m");
  std::vector<std::string> chunks;
  for (std::size_t start = 0; start < output.size();) {
    std::size_t end = start;
    while (end < output.size() && end - start < 511) {
      if (output[end++] == '\n') break;
    }
    const std::string chunk = output.substr(start, end - start);
    chunks.push_back(std::regex_replace(chunk.substr(0, chunk.find('\0')), colour, ""));
    start = end;
  }
  return chunks;
}

// A failing build whose log goes beyond what fanrig keeps in memory: its peak
// memory stays bounded while the log continues in an unlinked temporary file,
// and the dump is exactly the dump of the log kept whole. Where the temporary
// directory cannot be written, the log stays in memory, standard error says
// so, and the dump is the same. Standard output (a pipe, a file, or a file
// opened for appending, which the kernel cannot send the temporary file to)
// is compared by its SHA-256.
TEST_F(FaultTest, HugeBuildLogGoesToATemporaryFileAndIsDumpedWhole) {
  const fs::path read_only = scratch_ / "read-only-tmp";
  fs::create_directory(read_only);
  testsupport::TmpfsMount tmpfs(read_only, 1 << 20);
  if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.reason();
  ASSERT_TRUE(tmpfs.MakeReadOnly()) << tmpfs.reason();
  const fs::path writable = scratch_ / "tmp";
  fs::create_directory(writable);

  // One repetition: a coloured compile line, and a 600-byte line that arrives
  // as two chunks. The output ends in the middle of a repetition.
  const std::string pattern =
      "[ 50%] \033[32mBuilding CXX object CMakeFiles/big.dir/a_long_source_name.cc.o\033[0m\n" +
      std::string(300, 'x') + "\\e[1m" + std::string(295, 'y');
  const std::string repetition = pattern + "\n";
  struct Case {
    const char* name;
    std::uint64_t bytes;
    fs::path tmpdir;
    std::string problem;        // on standard error before the rebuild's reason
    std::uint64_t max_rss_kib;  // 0: not checked
    std::string stdout_to;      // "pipe", "file" or "appended file"
  };
  const Case cases[] = {
      {"512 MiB", 512ull << 20, writable, "", std::uint64_t{96} * 1024, "pipe"},
      {"unwritable temporary directory", 40ull << 20, read_only,
       "fanrig: " + read_only.native() +
           ": cannot make a temporary file for the build log: Read-only file system; keeping the "
           "log in memory\n",
       0, "pipe"},
      {"40 MiB to a file", 40ull << 20, writable, "", 0, "file"},
      {"40 MiB to a file opened for appending", 40ull << 20, writable, "", 0, "appended file"},
  };
  for (const Case& c : cases) {
    const fs::path project = work_ / "big";
    WriteFile(project / "build/rebuild.sh",
              "yes " + Quoted(pattern) + " | head -c " + std::to_string(c.bytes) + "\nexit 1\n");
    WriteConfig({{"big", project}});

    const fs::path rss = scratch_ / "rss";
    const fs::path err = scratch_ / "stderr";
    const fs::path out = scratch_ / "stdout";
    const std::string fanrig = "TMPDIR=" + Quoted(c.tmpdir) + " /usr/bin/time -f %M -o " +
                               Quoted(rss) + " " + Quoted(kFixtureBinary) + " 2>" + Quoted(err);
    std::string command = fanrig + " | sha256sum";
    if (c.stdout_to == "file") {
      command = fanrig + " >" + Quoted(out) + "; sha256sum <" + Quoted(out);
    } else if (c.stdout_to == "appended file") {
      // What the file held before stays in front.
      command = "echo earlier >" + Quoted(out) + "; " + fanrig + " >>" + Quoted(out) +
                "; tail -c +9 " + Quoted(out) + " | sha256sum";
    }
    const testsupport::CommandResult run =
        testsupport::RunCommand("cd " + Quoted(work_.path()) + " && " + command);
    if (c.stdout_to == "appended file") {
      EXPECT_EQ(ReadFile(out).substr(0, 8), "earlier\n") << c.name;
    }

    // What the run prints, with the log's chunks in full repetitions and the
    // cut one at the end.
    SHA256Stream expected;
    const auto add = [&expected](const std::string& text) {
      ASSERT_TRUE(expected.Update(text.data(), text.size()));
    };
    const std::string dashes = "\033[31m\t" + std::string(40, '-') + "\033[0m\n";
    const std::string dump_head = Dump({});
    add(Deployed("big", 2, 2) + Configuring() + Compiling(0) + Compiling(50) + kStatusCleared +
        dump_head.substr(0, dump_head.size() - dashes.size()));
    std::string pieces;
    for (const std::string& chunk : ShownChunks(repetition)) {
      pieces += "\t\033[31m  " + chunk + "\033[0m";
    }
    for (std::uint64_t i = 0; i < c.bytes / repetition.size(); ++i) add(pieces);
    const std::string rest = repetition.substr(0, c.bytes % repetition.size());
    const std::string last = Dump(ShownChunks(rest));
    add(last.substr(dump_head.size() - dashes.size()));
    add(kRebuildFailed + kDone + Summary(1, 0, 0, 1));
    EXPECT_EQ(run.output, expected.Finish() + "  -\n") << c.name;

    EXPECT_EQ(ReadFile(err), c.problem + "fanrig: " + (project / "build/rebuild.sh").native() +
                                 ": exited with status 1\n"
                                 "fanrig: big: rebuild failed: exited with status 1\n")
        << c.name;
    if (c.max_rss_kib > 0) {
      const std::string peak = ReadFile(rss);
      EXPECT_LT(std::stoull(peak), c.max_rss_kib) << c.name << ": peak RSS " << peak << " KiB";
    }
    // The temporary file had no name and is gone with the run.
    EXPECT_TRUE(fs::is_empty(c.tmpdir)) << c.name;
  }
}

}  // namespace
