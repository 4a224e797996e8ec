// The dry run against the real run that follows it, on generated fixtures: for
// every dependent the same changes (A/M/D lines against what the run really
// changed, content and permission bits) and the same verdict (the same failing
// step with the same reason, or a rebuild that runs), as root and as an
// ordinary user. The fixtures come from a seeded generator, so a failing
// seed can be run again; each mixes the cases a run can meet: files where
// directories belong, a read-only file system, what the user may not read,
// write or remove, one project under two names, leftover temporaries and
// headers whose bits differ.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "e2e_fixture.h"
#include "reachable_core.h"
#include "testsupport/file_util.h"
#include "testsupport/tmpfs_mount.h"
#include "testsupport/unprivileged.h"

namespace {

using namespace fanrig_e2e;
using testsupport::ReadFile;
using testsupport::WriteFile;

// What a run said, or a dry run foresaw, for one dependent.
struct Verdict {
  std::string failed_step;  // empty: the rebuild ran (or would run) and succeeded
  std::string reason;
  bool operator==(const Verdict&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Verdict& verdict) {
  if (verdict.failed_step.empty()) return out << "success";
  return out << "fails to " << verdict.failed_step << ": " << verdict.reason;
}

struct Foreseen {
  std::map<std::string, Verdict> verdicts;               // by dependent
  std::map<std::string, std::set<std::string>> changes;  // by dependent
};

// The dry run's output without colour, dependent by dependent.
Foreseen ParseDryRun(const std::string& out) {
  Foreseen foreseen;
  std::istringstream lines(out);
  std::string name;
  const std::regex block(R"(\[(.*)\] .*)");
  const std::regex change("\t([AMD] .*)");
  const std::regex failure("\twould fail to (clear|copy headers|copy libraries|rebuild): (.*)");
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, block)) {
      name = match[1];
      foreseen.verdicts[name] = {};
      foreseen.changes[name];
    } else if (std::regex_match(line, match, change)) {
      foreseen.changes[name].insert(match[1]);
    } else if (std::regex_match(line, match, failure)) {
      foreseen.verdicts[name] = {match[1], match[2]};
    }
  }
  return foreseen;
}

// The real run's output (standard error merged, without colour): each
// dependent's failing step, with the reason on the line after it.
std::map<std::string, Verdict> ParseRun(const std::string& out) {
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"\tFailed to Clear Directory [", "clear"},
      {"\tFailed to Copy Header to [", "copy headers"},
      {"\tFailed to Copy SO Library to [", "copy libraries"},
      {"\tRebuild Failed.", "rebuild"},
  };
  std::map<std::string, Verdict> verdicts;
  std::istringstream lines(out);
  std::string name;
  std::string failed;
  const std::regex processing(R"(Processing \[(.*)\])");
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, processing)) {
      name = match[1];
      verdicts[name] = {};
      continue;
    }
    if (!failed.empty() && line.starts_with("fanrig: ")) {
      verdicts[name] = {failed, line.substr(8)};
      failed.clear();
      continue;
    }
    for (const auto& [text, step] : steps) {
      if (line.find(text) != std::string::npos) failed = step;
    }
  }
  return verdicts;
}

// Every entry below `root` (links not followed) with what a run can change:
// its kind, and a file's permission bits and content. Empty unless `root` is
// a directory.
std::map<std::string, std::string> Entries(const fs::path& root) {
  std::map<std::string, std::string> entries;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return entries;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != end(it);
       it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    const std::string relative = it->path().lexically_relative(root).string();
    if (S_ISDIR(st.st_mode)) {
      entries[relative] = "dir";
    } else if (S_ISREG(st.st_mode)) {
      entries[relative] = fmt::format("file {:o} ", st.st_mode & 07777) + ReadFile(it->path());
    } else {
      entries[relative] = "other";
    }
  }
  return entries;
}

// What changed between two states of one directory of a dependent, as dry-run
// lines: a file made ("A"), a file whose content, bits or kind changed ("M"),
// and an entry gone ("D", a directory with "/" and for everything in it).
std::set<std::string> Changes(const std::string& prefix,
                              const std::map<std::string, std::string>& before,
                              const std::map<std::string, std::string>& after) {
  std::set<std::string> changes;
  for (const auto& [path, value] : after) {
    if (value == "dir") continue;
    const auto old = before.find(path);
    if (old == before.end()) {
      changes.insert("A " + prefix + path);
    } else if (old->second != value) {
      changes.insert("M " + prefix + path);
    }
  }
  for (const auto& [path, value] : before) {
    const auto now = after.find(path);
    if (now != after.end() && (value == "dir" || now->second != "dir")) continue;
    const std::string parent = fs::path(path).parent_path().string();
    if (!parent.empty()) {
      const auto holder = after.find(parent);
      if (holder == after.end() || holder->second != "dir") continue;
    }
    changes.insert("D " + prefix + path + (value == "dir" ? "/" : ""));
  }
  return changes;
}

// A project's header and library directories.
struct ProjectState {
  std::map<std::string, std::string> headers, libraries;
};
ProjectState StateOf(const fs::path& project) {
  return {Entries(project / "kavowsc"), Entries(project / "so")};
}
std::set<std::string> Changes(const ProjectState& before, const ProjectState& after) {
  std::set<std::string> changes = Changes("kavowsc/", before.headers, after.headers);
  changes.merge(Changes("so/", before.libraries, after.libraries));
  return changes;
}

// ---------------------------------------------------------------------------
// The generator.

const std::vector<std::string> kHeaderPool = {"kavo.h", "net/ip_table.h", "net/v4/addr.h",
                                              "web/path.h", "zz.h"};
const std::vector<std::string> kLibraryPool = {"libkavo.so", "libkavo_net.so", "libkavo_web.so"};

enum class Case {
  kFresh,             // nothing deployed yet
  kCurrent,           // exactly what a run writes
  kStale,             // a mix of what a run changes
  kHeaderDirNotDir,   // kavowsc a file, a link to a file or a dangling link
  kLibraryDirNotDir,  // so the same
  kPathIsFile,        // the "Path" itself a regular file
  kMissing,           // no project directory at all
  kReadOnly,          // on a read-only file system
  kProjectLocked,     // (as a user) the project directory not writable
  kLibraryDirLocked,  // (as a user) so/ not writable
  kStaleDirLocked,    // (as a user) a stale directory that cannot be emptied
  kScriptUnreadable,  // rebuild.sh with no permission bits at all
};

class DryRunDifferentialTest : public FixtureCoreTest {
 protected:
  void SetUp() override {
    FixtureCoreTest::SetUp();
    if (HasFatalFailure()) return;
    core_.emplace(work_ / "reach");
    if (!core_->reason().empty()) GTEST_SKIP() << core_->reason();
  }

  // Fills the fixture core: a random set of headers and libraries, now and
  // then one that an ordinary user may not read.
  void MakeCore(std::mt19937& random) {
    headers_.clear();
    libraries_.clear();
    // Now and then a core of one header only (a core without any is refused
    // before a dependent is touched).
    const bool headers = random() % 6 != 0;
    for (const std::string& header : kHeaderPool) {
      if (!headers || random() % 4 == 0) continue;
      headers_.push_back(header);
      WriteFile(kCoreHeaders / header, "// " + header + " build " + std::to_string(random() % 2));
      fs::permissions(kCoreHeaders / header, random() % 3 == 0 ? fs::perms(0664) : fs::perms(0644));
    }
    if (headers_.empty()) {
      headers_.push_back(kHeaderPool[0]);
      WriteFile(kCoreHeaders / kHeaderPool[0], "// the one header");
      fs::permissions(kCoreHeaders / kHeaderPool[0], fs::perms(0644));
    }
    fs::create_directories(kCoreHeaders);
    for (const std::string& library : kLibraryPool) {
      if (random() % 4 == 0) continue;
      libraries_.push_back(library);
      WriteFile(kCoreLibraries / library, library + " build " + std::to_string(random() % 2));
      fs::permissions(kCoreLibraries / library, fs::perms(0755));
    }
    fs::create_directories(kCoreLibraries);
    // Readable by the ordinary user, but for the one that is meant not to be.
    for (const fs::path& directory :
         {kCoreRoot, kCoreBuild, kCoreHeaders, kCoreLibraries, kCoreHeaders / "net",
          kCoreHeaders / "net/v4", kCoreHeaders / "web"}) {
      std::error_code ec;
      fs::permissions(directory, fs::perms(0755), ec);
    }
    if (random() % 5 == 0 && !headers_.empty()) {
      fs::permissions(kCoreHeaders / headers_[random() % headers_.size()], fs::perms(0600));
    }
    if (random() % 5 == 0 && !libraries_.empty()) {
      fs::permissions(kCoreLibraries / libraries_[random() % libraries_.size()], fs::perms(0600));
    }
  }

  // The core's headers and libraries copied into `project`, as a run leaves them.
  void Deploy(const fs::path& project) {
    for (const std::string& header : headers_) {
      fs::create_directories((project / "kavowsc" / header).parent_path());
      fs::copy_file(kCoreHeaders / header, project / "kavowsc" / header,
                    fs::copy_options::overwrite_existing);
    }
    fs::create_directories(project / "so");
    for (const std::string& library : libraries_) {
      fs::copy_file(kCoreLibraries / library, project / "so" / library,
                    fs::copy_options::overwrite_existing);
    }
  }

  // Changes a deployed project in ways a run undoes, each now and then.
  void Unsettle(const fs::path& project, std::mt19937& random) {
    const fs::path headers = project / "kavowsc";
    const fs::path libraries = project / "so";
    if (!headers_.empty() && random() % 2 == 0) {
      WriteFile(headers / headers_[random() % headers_.size()], "// an older header");
    }
    if (!headers_.empty() && random() % 2 == 0) {
      // Content current, bits not.
      fs::permissions(headers / headers_[random() % headers_.size()], fs::perms(0600));
    }
    if (random() % 2 == 0) WriteFile(headers / "gone.h", "gone from the core");
    if (random() % 2 == 0) {
      WriteFile(headers / "old/a.h", "a");
      WriteFile(headers / "old/deeper/b.h", "b");
    }
    if (random() % 3 == 0) {
      std::error_code ec;
      fs::create_symlink("nowhere", headers / "dangling.h", ec);
    }
    if (!libraries_.empty() && random() % 2 == 0) {
      WriteFile(libraries / libraries_[random() % libraries_.size()], "an older library build");
    }
    if (!libraries_.empty() && random() % 3 == 0) fs::remove(libraries / libraries_[0]);
    if (random() % 2 == 0) {
      WriteFile(libraries / ".libkavo.so.fanrig-Ab12Cd", "left by a killed run");
      // Names that only look like temporaries stay.
      fs::create_directories(libraries / ".dir.so.fanrig-Zz99zz");
      std::error_code ec;
      fs::create_symlink("libkavo.so", libraries / ".link.so.fanrig-Yy88yy", ec);
    }
    if (random() % 3 == 0) WriteFile(libraries / "own.so", "the dependent's own");
  }

  // Puts something that is no directory at `place`.
  static void NotADirectory(const fs::path& project, const fs::path& place, std::mt19937& random) {
    fs::create_directories(project);
    switch (random() % 3) {
      case 0:
        WriteFile(place, "a file");
        break;
      case 1:
        WriteFile(project / "file", "a file");
        fs::create_symlink("file", place);
        break;
      default:
        fs::create_symlink("nowhere", place);
        break;
    }
  }

  void WriteScript(const fs::path& project) {
    // Nothing written: the script also runs on a read-only file system.
    WriteFile(project / "build/rebuild.sh", "echo building\nexit 0\n");
  }

  // Builds a project of `kind` at `project`.
  void MakeProject(Case kind, const fs::path& project, std::mt19937& random) {
    // The forms of a case come round in turn, so that every one is met.
    const unsigned turn = turns_[kind]++;
    switch (kind) {
      case Case::kFresh:
        WriteScript(project);
        break;
      case Case::kCurrent:
        WriteScript(project);
        Deploy(project);
        break;
      case Case::kStale:
      case Case::kReadOnly:
        WriteScript(project);
        switch (turn % 4) {
          case 0:
            break;
          case 1: {
            // The clear has nothing to do, or its directory lies elsewhere
            // (on a file system that can be written); the copies have work.
            Deploy(project);
            fs::remove_all(project / "kavowsc");
            if (turn % 8 == 1) {
              fs::create_directories(project / "kavowsc");
            } else {
              const fs::path elsewhere =
                  project.parent_path().parent_path() / (project.filename().string() + "-headers");
              WriteFile(elsewhere / "gone.h", "gone from the core");
              fs::create_symlink(elsewhere, project / "kavowsc");
            }
            if (!libraries_.empty()) WriteFile(project / "so" / libraries_[0], "older");
            break;
          }
          default:
            Deploy(project);
            Unsettle(project, random);
            break;
        }
        break;
      case Case::kHeaderDirNotDir:
        WriteScript(project);
        NotADirectory(project, project / "kavowsc", random);
        break;
      case Case::kLibraryDirNotDir:
        WriteScript(project);
        if (random() % 2 == 0) Deploy(project), fs::remove_all(project / "so");
        NotADirectory(project, project / "so", random);
        break;
      case Case::kPathIsFile:
        WriteFile(project, "not a project");
        break;
      case Case::kMissing:
        break;
      case Case::kProjectLocked:
        WriteScript(project);
        if (random() % 2 == 0) Deploy(project), fs::remove_all(project / "so");
        break;
      case Case::kLibraryDirLocked:
        WriteScript(project);
        Deploy(project);
        Unsettle(project, random);
        break;
      case Case::kStaleDirLocked:
        WriteScript(project);
        Deploy(project);
        Unsettle(project, random);
        WriteFile(project / "kavowsc/old/a.h", "a");
        WriteFile(project / "kavowsc/old/deeper/b.h", "b");
        break;
      case Case::kScriptUnreadable:
        WriteScript(project);
        Deploy(project);
        break;
    }
  }

  // Takes away what the user of `kind` may not do, once everything is owned
  // by the user who runs.
  static void Lock(Case kind, const fs::path& project, std::mt19937& random) {
    switch (kind) {
      case Case::kProjectLocked:
        fs::permissions(project, fs::perms(0555));
        break;
      case Case::kLibraryDirLocked:
        fs::permissions(project / "so", fs::perms(0555));
        break;
      case Case::kStaleDirLocked:
        fs::permissions(project / (random() % 2 == 0 ? "kavowsc/old" : "kavowsc/old/deeper"),
                        fs::perms(0555));
        break;
      case Case::kScriptUnreadable:
        fs::permissions(project / "build/rebuild.sh", fs::perms(0));
        break;
      default:
        break;
    }
  }

  // One fixture: a core and four or five dependents, previewed and then run
  // as `user_prefix`; everything is compared dependent by dependent.
  void CheckFixture(unsigned seed, bool as_user) {
    SCOPED_TRACE("seed " + std::to_string(seed) + (as_user ? " as uid 65534" : " as root"));
    std::mt19937 random(seed);
    // The root itself stays: it may be bound elsewhere (ReachableCore).
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(kCoreRoot, ec)) {
      fs::remove_all(entry.path(), ec);
    }
    MakeCore(random);
    const fs::path base = work_ / ("fixture" + std::to_string(seed) + (as_user ? "u" : "r"));
    fs::create_directories(base / "ro");

    std::vector<Case> cases = {
        Case::kFresh,           Case::kCurrent,          Case::kStale,
        Case::kHeaderDirNotDir, Case::kLibraryDirNotDir, Case::kPathIsFile,
        Case::kMissing,         Case::kReadOnly,         Case::kScriptUnreadable};
    if (as_user) {
      cases.insert(cases.end(),
                   {Case::kProjectLocked, Case::kLibraryDirLocked, Case::kStaleDirLocked});
    }
    std::unique_ptr<testsupport::TmpfsMount> read_only;
    std::vector<Target> targets;
    std::map<std::string, std::pair<Case, fs::path>> projects;  // by dependent name
    const int count = 4 + static_cast<int>(random() % 2);
    for (int i = 0; i < count; ++i) {
      // Every case comes round in turn; how it shows is left to chance.
      const Case kind = cases[(seed * 5 + static_cast<unsigned>(i)) % cases.size()];
      const std::string name = "d" + std::to_string(i);
      fs::path project = base / name;
      if (kind == Case::kReadOnly) {
        if (read_only) continue;  // one read-only file system a fixture
        read_only = std::make_unique<testsupport::TmpfsMount>(base / "ro", 1 << 20);
        if (!read_only->mounted()) {
          GTEST_SKIP() << read_only->reason();
        }
        project = base / "ro" / name;
      }
      MakeProject(kind, project, random);
      projects[name] = {kind, project};
      targets.push_back({name, project.native()});
      // Now and then the same project again, under a second name.
      if (random() % 4 == 0) targets.push_back({name + "again", project.native() + "/"});
    }
    WriteConfig(targets);
    if (as_user) {
      ASSERT_EQ(::lchown(base.c_str(), testsupport::kNobodyId, testsupport::kNobodyId), 0);
      for (const fs::directory_entry& entry : fs::recursive_directory_iterator(base)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), testsupport::kNobodyId, testsupport::kNobodyId), 0)
            << entry.path();
      }
    }
    for (const auto& [name, project] : projects) Lock(project.first, project.second, random);
    if (read_only) {
      ASSERT_TRUE(read_only->MakeReadOnly()) << read_only->reason();
    }

    std::map<fs::path, ProjectState> before;
    for (const auto& [name, project] : projects) before[project.second] = StateOf(project.second);

    const std::string prefix =
        std::string("NO_COLOR=1 ") + (as_user ? testsupport::kAsNobody : std::string());
    const RunOutput dry =
        RunFanrig(base, std::nullopt, core_->Arguments("--dry-run 2>&1"), prefix, core_->binary());
    const Foreseen foreseen = ParseDryRun(dry.out);
    for (const auto& [name, project] : projects) {
      EXPECT_EQ(StateOf(project.second).headers, before[project.second].headers)
          << "the dry run changed " << name;
    }
    const RunOutput run =
        RunFanrig(base, std::nullopt, core_->Arguments("2>&1"), prefix, core_->binary());
    const std::map<std::string, Verdict> verdicts = ParseRun(run.out);
    SCOPED_TRACE("dry run:\n" + dry.out + "\nrun:\n" + run.out);

    ASSERT_EQ(foreseen.verdicts.size(), targets.size());
    ASSERT_EQ(verdicts.size(), targets.size());
    for (const auto& [name, verdict] : verdicts) {
      EXPECT_EQ(foreseen.verdicts.at(name), verdict) << name;
      const std::size_t cause = verdict.reason.rfind(": ");
      seen_.insert(verdict.failed_step.empty()
                       ? "success"
                       : verdict.failed_step + ": " + verdict.reason.substr(cause + 2));
    }
    // The changes of a project listed twice are foreseen across both names.
    for (const auto& [name, project] : projects) {
      std::set<std::string> foretold = foreseen.changes.at(name);
      if (foreseen.changes.contains(name + "again")) {
        // What the first listing changes is not changed again by the second.
        std::set<std::string> again = foreseen.changes.at(name + "again");
        for (const std::string& change : again) EXPECT_FALSE(foretold.contains(change)) << change;
        foretold.merge(again);
      }
      EXPECT_EQ(foretold, Changes(before[project.second], StateOf(project.second))) << name;
    }
  }

  // The generator still reaches every verdict it is meant to.
  void ExpectMet(const std::set<std::string>& verdicts) {
    for (const std::string& verdict : verdicts) EXPECT_TRUE(seen_.contains(verdict)) << verdict;
  }

  std::optional<ReachableCore> core_;
  std::vector<std::string> headers_, libraries_;
  std::set<std::string> seen_;      // the verdicts met, by step and cause
  std::map<Case, unsigned> turns_;  // how often each case has been made
};

constexpr unsigned kFixtures = 30;

// What the fixtures of the seeds above meet as root, by step and cause.
const std::set<std::string> kRootVerdicts = {
    "success",
    "clear: no such project directory",       // no project directory: nothing is created
    "clear: not a directory",                 // the "Path" a file
    "clear: Not a directory",                 // kavowsc a file, or a link to one
    "clear: File exists",                     // kavowsc a dangling link
    "clear: Read-only file system",           // stale headers on a read-only file system
    "copy headers: Read-only file system",    // an empty kavowsc there
    "copy libraries: Not a directory",        // so a file, or a link to one
    "copy libraries: File exists",            // so a dangling link
    "copy libraries: Read-only file system",  // kavowsc a link to a directory elsewhere
};

TEST_F(DryRunDifferentialTest, ForeseesTheRunAsRoot) {
  for (unsigned seed = 1; seed <= kFixtures && !HasFatalFailure() && !IsSkipped(); ++seed) {
    CheckFixture(seed, /*as_user=*/false);
  }
  ExpectMet(kRootVerdicts);
}

TEST_F(DryRunDifferentialTest, ForeseesTheRunAsAnOrdinaryUser) {
  for (unsigned seed = 1; seed <= kFixtures && !HasFatalFailure() && !IsSkipped(); ++seed) {
    CheckFixture(seed, /*as_user=*/true);
  }
  std::set<std::string> verdicts = kRootVerdicts;
  verdicts.insert({"clear: Permission denied", "copy headers: Permission denied",
                   "copy libraries: Permission denied", "rebuild: exited with status 126"});
  ExpectMet(verdicts);
}

// Where mirroring in place fails otherwise than emptying and copying would,
// the dry run foresees what the in-place step does, as an ordinary user: the
// same verdict and the same changes as the run that follows.
class DryRunInPlaceTest : public FixtureCoreTest {
 protected:
  void SetUp() override {
    FixtureCoreTest::SetUp();
    if (HasFatalFailure()) return;
    WriteStandardCore();
    for (const fs::path& directory :
         {kCoreRoot, kCoreBuild, kCoreHeaders, kCoreLibraries, kCoreHeaders / "net"}) {
      fs::permissions(directory, fs::perms(0755));
    }
    core_.emplace(work_ / "reach");
    if (!core_->reason().empty()) GTEST_SKIP() << core_->reason();
  }

  // Lchowns everything from `root` down to the ordinary user.
  static void GiveAway(const fs::path& root) {
    ASSERT_EQ(::lchown(root.c_str(), testsupport::kNobodyId, testsupport::kNobodyId), 0);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
      ASSERT_EQ(::lchown(entry.path().c_str(), testsupport::kNobodyId, testsupport::kNobodyId), 0)
          << entry.path();
    }
  }

  // A dependent deployed and remembered by two runs as root, so that its
  // record vouches for every pair.
  fs::path Deployed(const std::string& name) {
    fs::path project = work_ / name;
    WriteFile(project / "build/rebuild.sh", "exit 0\n");
    fs::permissions(work_.path(), fs::perms(0755));
    WriteConfig({{"d", project.native()}});
    RunFanrig(work_.path(), std::nullopt, core_->Arguments(""), "", core_->binary());
    ::usleep(300'000);
    RunFanrig(work_.path(), std::nullopt, core_->Arguments(""), "", core_->binary());
    // The ordinary user may read and replace the records.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(cache_.path())) {
      fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0777) : fs::perms(0644));
    }
    return project;
  }

  // The dry run and then the run as the ordinary user with `arguments`: both
  // must give `verdict`, and the dry run must list what the run changed.
  void ExpectForeseen(const fs::path& project, const std::string& arguments,
                      const Verdict& verdict) {
    const std::string prefix = "NO_COLOR=1 " + testsupport::kAsNobody;
    const ProjectState before = StateOf(project);
    const RunOutput dry =
        RunFanrig(work_.path(), std::nullopt, core_->Arguments("--dry-run " + arguments + " 2>&1"),
                  prefix, core_->binary());
    const Foreseen foreseen = ParseDryRun(dry.out);
    const RunOutput run = RunFanrig(work_.path(), std::nullopt,
                                    core_->Arguments(arguments + " 2>&1"), prefix, core_->binary());
    SCOPED_TRACE("dry run:\n" + dry.out + "\nrun:\n" + run.out);
    EXPECT_EQ(foreseen.verdicts.at("d"), verdict);
    EXPECT_EQ(ParseRun(run.out).at("d"), verdict);
    EXPECT_EQ(foreseen.changes.at("d"), Changes(before, StateOf(project)));
  }

  std::optional<ReachableCore> core_;
};

TEST_F(DryRunInPlaceTest, AHeaderDirectoryThatTakesNoNewEntries) {
  // All current: nothing needs writing, so the step succeeds.
  const fs::path current = Deployed("current");
  GiveAway(current);
  fs::permissions(current / "kavowsc", fs::perms(0555));
  ExpectForeseen(current, "", {});

  // A stale header cannot be removed from it: the prune (the "clear") fails.
  const fs::path stale = Deployed("stale");
  WriteFile(stale / "kavowsc/gone.h", "gone from the core");
  GiveAway(stale);
  fs::permissions(stale / "kavowsc", fs::perms(0555));
  ExpectForeseen(
      stale, "",
      {"clear", (stale / "kavowsc/gone.h").native() + ": cannot remove: " + "Permission denied"});

  // A changed header cannot be replaced; the current one beside it stays.
  const fs::path changed = Deployed("changed");
  WriteFile(changed / "kavowsc/kavo.h", "// an older header");
  WriteFile(changed / "kavowsc/net/extra.h", "gone from the core");
  GiveAway(changed);
  fs::permissions(changed / "kavowsc", fs::perms(0555));
  ExpectForeseen(changed, "",
                 {"copy headers", (changed / "kavowsc/kavo.h").native() +
                                      ": cannot write: " + "Permission denied"});
}

TEST_F(DryRunInPlaceTest, AnUnreadableCoreHeaderThatTheRecordVouchesFor) {
  // Root reads it for the runs that deploy and remember.
  fs::permissions(kCoreHeaders / "kavo.h", fs::perms(0600));
  const fs::path project = Deployed("p");
  // The copy is current and vouched for: the header is not read.
  ExpectForeseen(project, "", {});
  // Compared by content, it must be read, and cannot be.
  ExpectForeseen(project, "--checksum",
                 {"copy headers", (core_->root() / "build/kavowsc/kavo.h").native() +
                                      ": cannot read: " + "Permission denied"});
}

}  // namespace

namespace {

using namespace fanrig_e2e;

class DryRunQuotingTest : public FixtureCoreTest {};

// Names that would break a line, or be misread, are shown quoted as git status
// shows them; every other name stays exactly as it is written.
TEST_F(DryRunQuotingTest, DryRunAndListQuoteUnusualNames) {
  WriteStandardCore();
  testsupport::WriteFile(kCoreHeaders / "odd\nname.h", "odd");
  const fs::path odd = work_ / "p\"q";
  const fs::path plain = work_ / "plain dir";
  for (const fs::path& project : {odd, plain}) {
    testsupport::WriteFile(project / "build/rebuild.sh", "exit 0\n");
  }
  WriteConfig({{"my\tapp", odd.native()}, {"plain", plain.native()}});
  const std::string quoted_odd = "\"" + work_.path().native() + "/p\\\"q";

  const RunOutput list = RunFanrig(work_.path(), std::nullopt, "--list");
  EXPECT_EQ(list.out, "\"my\\tapp\"\t" + quoted_odd + "\"\nplain\t" + plain.native() + "\n");

  const RunOutput dry = RunFanrig(work_.path(), std::nullopt, "--dry-run", "NO_COLOR=1 ");
  const std::string changes =
      "\tA kavowsc/kavo.h\n\tA kavowsc/net/ip_table.h\n\tA \"kavowsc/odd\\nname.h\"\n"
      "\tA so/libkavo.so\n\tA so/libkavo_net.so\n";
  EXPECT_EQ(dry.out, "[\"my\\tapp\"] " + quoted_odd + "\"\n" + changes + "\twould run " +
                         quoted_odd + "/build/rebuild.sh\"\n" + "[plain] " + plain.native() + "\n" +
                         changes + "\twould run " + plain.native() + "/build/rebuild.sh\n" +
                         "\nDry run: 2 would change, 0 up to date, 0 would fail\n");
}

}  // namespace
