// The header step in place and the quick check, end to end: random changes to
// the core and to the dependents' copies (and their records), each followed by
// a run, must leave every dependent exactly as emptying it and copying the
// core's tree would, keeping the times of unchanged files; a run with nothing
// changed reads no header or library.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "e2e_fixture.h"
#include "quick_check_record.h"

namespace fanrig_e2e {
namespace {

// One entry of a tree, links not followed.
struct Entry {
  // The type letter is what checks key on first; 'o' stays for anything lstat reports that is not
  // a link, directory or regular file, and such an entry keeps an empty content.
  char type = 'o';  // 'f' file, 'd' directory, 'l' link, 'o' other
  std::string content;
  mode_t mode = 0;
  timespec modified{};
  ino_t inode = 0;

  // Time and inode are part of equality, so two snapshots match only when nothing was rewritten,
  // even with the same bytes; Look zeroes directory times so those never break a match.
  bool operator==(const Entry& other) const {
    return type == other.type && content == other.content && mode == other.mode &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           inode == other.inode;
  }
};
using Tree = std::map<std::string, Entry>;

// Walks root without following links, keying each entry by its path from the first call's root
// joined with '/', e.g. "net/deep/socket.h". An entry lstat cannot read is left out, and an
// iteration error just ends the listing through ec.
void Look(const fs::path& root, const std::string& prefix, Tree& tree) {
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(root, ec)) {
    const std::string relative = prefix + entry.path().filename().string();
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0) continue;
    Entry& e = tree[relative];
    // Only the permission, setuid, setgid and sticky bits are kept; the file-type bits are
    // recorded in type instead.
    e.mode = st.st_mode & 07777;
    e.modified = st.st_mtim;
    e.inode = st.st_ino;
    if (S_ISLNK(st.st_mode)) {
      e.type = 'l';
      // A link's content is its target text, not the bytes it leads to, so a copy replaced by a
      // link to identical bytes still differs from a regular file.
      e.content = fs::read_symlink(entry.path(), ec).string();
    } else if (S_ISDIR(st.st_mode)) {
      e.type = 'd';
      e.modified = {};  // a directory's time follows its entries: not compared
      // The directory's own entry is stored before its contents are walked; std::map keeps the
      // whole tree ordered by path either way.
      Look(entry.path(), relative + "/", tree);
    } else if (S_ISREG(st.st_mode)) {
      e.type = 'f';
      e.content = testsupport::ReadFile(entry.path());
    }
  }
}

// Starting with an empty prefix gives paths relative to root, the same form ExpectedHeaders
// produces.
Tree Look(const fs::path& root) {
  Tree tree;
  Look(root, "", tree);
  return tree;
}

// What emptying a header directory and copying the core's tree into it gives:
// every regular file (a link inside counting as its target), with the
// directories on the way to one. Times and inodes are not part of it.
Tree ExpectedHeaders(const fs::path& core) {
  // Entries here carry zero time and inode; CheckDependents compares only type, content and mode
  // against them.
  Tree expected;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(core, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    // is_directory follows the link, so a link to a directory is listed but not entered; stat then
    // finds a directory, not a regular file, and it adds nothing.
    if (it->is_symlink() && it->is_directory()) it.disable_recursion_pending();
    // stat follows links, so a link to a regular file counts as that file: net/kavo_alias.h ->
    // ../kavo.h is expected as a file holding kavo.h's bytes and mode. A dangling link fails stat
    // and is skipped.
    if (::stat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const std::string relative = it->path().lexically_relative(core).string();
    expected[relative] = {'f', testsupport::ReadFile(it->path()), st.st_mode & 07777, {}, 0};
    // Marks each ancestor a directory: for "net/deep/socket.h" this adds "net/deep" and then
    // "net", stopping when parent_path of "net" is empty.
    for (fs::path parent = fs::path(relative).parent_path(); !parent.empty();
         parent = parent.parent_path()) {
      expected[parent.string()].type = 'd';
    }
  }
  return expected;
}

void SetTimes(const fs::path& file, timespec modified) {
  // The first timespec is the access time, left alone by UTIME_OMIT; only the modification time is
  // set, and on a link its own time rather than its target's.
  const timespec times[2] = {{0, UTIME_OMIT}, modified};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
}

// Writes `content` over the file in place (same inode) and puts its old
// modification time back, as `touch -r` would.
void EditKeepingTime(const fs::path& file, const std::string& content) {
  struct stat st {};
  // The old time must be read before the truncating write, which replaces it.
  ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
  {
    // The stream lives in its own block so it is flushed and closed before SetTimes; a flush after
    // that would stamp a new modification time.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
  }
  // Same size and the old time: a check going by size and time alone sees no change, only the
  // content tells.
  SetTimes(file, st.st_mtim);
}

// The same bytes written anew: a new inode and new times, as a rebuild gives.
void Rebuild(const fs::path& file) {
  const std::string content = testsupport::ReadFile(file);
  // Writing a sibling and renaming it over the file gives the name a new inode and fresh times
  // while the bytes stay the same.
  const fs::path fresh = file.native() + ".new";
  testsupport::WriteFile(fresh, content);
  fs::rename(fresh, file);
}

// Files and directories of a tree with a random pick among them.
std::vector<fs::path> Files(const fs::path& root, bool links_too = false) {
  // Links are tested before is_regular_file, which follows them, so a link to a file is listed
  // only when links_too is set.
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_symlink()) {
      if (links_too) files.push_back(it->path());
      continue;
    }
    if (it->is_regular_file()) files.push_back(it->path());
  }
  // Sorting makes the random picks depend only on the seed and the tree, not on the order the
  // directory returns entries.
  std::sort(files.begin(), files.end());
  return files;
}

class QuickCheckTest : public FixtureCoreTest {
 protected:
  void WriteDependents(const fs::path& base) {
    // deps_ is reset on each call; config order is dep0 then dep1, each with a rebuild script that
    // succeeds.
    deps_ = {base / "dep0", base / "dep1"};
    std::vector<Target> targets;
    for (std::size_t i = 0; i < deps_.size(); ++i) {
      testsupport::WriteFile(deps_[i] / "build/rebuild.sh", "exit 0\n");
      targets.push_back({"dep" + std::to_string(i), deps_[i].string()});
    }
    WriteConfig(targets);
  }

  RunOutput Run(const std::string& arguments = "") {
    return RunFanrig(work_.path(), work_ / "stderr", arguments);
  }

  // The path of the record kept for dep, used by the changes that delete, damage or move it.
  fs::path Record(const fs::path& dep) const { return RecordFile(RecordDirectory(), dep); }

  std::vector<fs::path> deps_;
};

// ---------------------------------------------------------------------------
// The differential test.

class DifferentialTest : public QuickCheckTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    QuickCheckTest::SetUp();
    if (GetParam()) {
      // A file system that keeps whole seconds: ext2 with small inodes.
      fs::create_directories(kCoreRoot);
      const fs::path image = work_ / "coarse.img";
      // With 128-byte inodes ext2 has no room for sub-second times, so file times there are whole
      // seconds. The loop mount needs privileges; where any step fails the parameter is skipped,
      // not failed.
      const testsupport::CommandResult made = testsupport::RunCommand(
          "truncate -s 32M " + Quoted(image) + " && mkfs.ext2 -q -F -I 128 " + Quoted(image) +
          " 2>&1 && mount -o loop " + Quoted(image) + " " + Quoted(kCoreRoot) + " 2>&1");
      if (made.exit_code != 0) GTEST_SKIP() << "no ext2 loop mount here: " << made.output;
      // Set only after the mount succeeded, so TearDown unmounts only what this SetUp mounted.
      mounted_ = true;
    }
  }
  void TearDown() override {
    // Unmounted before the base TearDown runs.
    if (mounted_) testsupport::RunCommand("umount " + Quoted(kCoreRoot));
    QuickCheckTest::TearDown();
  }

  // Checks every dependent against the core, and that files whose content
  // was already right kept their inode and time (`before`: the trees before the run).
  void CheckDependents(const std::vector<Tree>& headers_before,
                       const std::vector<Tree>& libraries_before) {
    // Built from the core as it stands after the run, so changes applied before it are included.
    const Tree expected = ExpectedHeaders(kCoreHeaders);
    for (std::size_t i = 0; i < deps_.size(); ++i) {
      SCOPED_TRACE(deps_[i].string());
      const Tree actual = Look(deps_[i] / "kavowsc");
      // Equal sizes with every expected path present leave no room for extra entries: a leftover
      // stray.h or a directory where a file was would make the sizes differ.
      ASSERT_EQ(actual.size(), expected.size());
      for (const auto& [path, want] : expected) {
        SCOPED_TRACE(path);
        const auto found = actual.find(path);
        ASSERT_NE(found, actual.end());
        const Entry& got = found->second;
        ASSERT_EQ(got.type, want.type);
        // Directories are checked for type only.
        if (want.type != 'f') continue;
        EXPECT_EQ(got.content, want.content);
        EXPECT_EQ(got.mode, want.mode);
        const auto old = headers_before[i].find(path);
        // A file whose old copy already had the right content must keep its inode and time, which
        // any rewrite would change; a copy edited in place to other bytes is excluded and only has
        // to end right.
        if (old != headers_before[i].end() && old->second.type == 'f' &&
            old->second.content == want.content) {
          EXPECT_EQ(got.inode, old->second.inode);
          EXPECT_EQ(got.modified.tv_sec, old->second.modified.tv_sec);
          EXPECT_EQ(got.modified.tv_nsec, old->second.modified.tv_nsec);
        }
      }
      // Libraries are checked by name for each core library; extra files in the directory are not
      // examined.
      const Tree libraries = Look(deps_[i] / "so");
      for (const fs::path& library : Files(kCoreLibraries)) {
        const std::string name = library.filename();
        SCOPED_TRACE(name);
        const auto got = libraries.find(name);
        ASSERT_NE(got, libraries.end());
        EXPECT_EQ(got->second.type, 'f');
        EXPECT_EQ(got->second.content, testsupport::ReadFile(library));
        const auto old = libraries_before[i].find(name);
        if (old != libraries_before[i].end() && old->second.type == 'f' &&
            old->second.content == got->second.content) {
          // Whole-entry equality here also demands the same mode, inode and time.
          EXPECT_EQ(got->second, old->second) << "an unchanged library was written";
        }
      }
    }
  }

  void RunAndCheck() {
    std::vector<Tree> headers_before;
    std::vector<Tree> libraries_before;
    for (const fs::path& dep : deps_) {
      // Taken before the run so CheckDependents can tell which files already had the right
      // content.
      headers_before.push_back(Look(dep / "kavowsc"));
      libraries_before.push_back(Look(dep / "so"));
    }
    const RunOutput run = Run();
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The run must succeed and print the summary; failures show both streams.
    ASSERT_NE(run.out.find(Summary(2, 0, 2, 0)), std::string::npos) << run.out << run.err;
    CheckDependents(headers_before, libraries_before);

    // Comparing everything by content finds nothing more to do.
    std::vector<Tree> after;
    // Whole dependents, build directory included, snapshotted between the two runs.
    for (const fs::path& dep : deps_) after.push_back(Look(dep));
    const RunOutput checksum = Run("--checksum");
    ASSERT_EQ(checksum.exit_code, 0) << checksum.err;
    for (std::size_t i = 0; i < deps_.size(); ++i) {
      // Look compares inodes and times, so a --checksum run that rewrote even identical bytes
      // fails here.
      EXPECT_EQ(Look(deps_[i]), after[i]) << "--checksum changed " << deps_[i];
    }
  }

  bool mounted_ = false;
};

TEST_P(DifferentialTest, EveryRunLeavesWhatClearAndCopyWould) {
  const bool coarse = GetParam();
  testsupport::WriteFile(kCoreHeaders / "kavo.h", kCoreHeader);
  testsupport::WriteFile(kCoreHeaders / "net/ip_table.h", kNetHeader);
  testsupport::WriteFile(kCoreHeaders / "net/deep/socket.h", "struct Socket;\n");
  // A link inside the core, which the copies must hold as a regular file with kavo.h's content.
  fs::create_symlink("../kavo.h", kCoreHeaders / "net/kavo_alias.h");
  testsupport::WriteFile(kCoreLibraries / "libkavo.so", kCoreLibrary);
  testsupport::WriteFile(kCoreLibraries / "libkavo_net.so", kNetLibrary);
  WriteDependents(kCoreRoot / "deps");
  // Targets for links from the copies; checked at the end to hold what was written here, so no run
  // wrote through a link leading out.
  const fs::path outside = kCoreRoot / "outside";
  testsupport::WriteFile(outside / "kept.h", kCoreHeader);
  testsupport::WriteFile(outside / "net/ip_table.h", kNetHeader);

  // A fixed seed per file system makes any failure replay; the trace names it.
  const unsigned seed = coarse ? 2201 : 2202;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // An empty list gives an empty path, which most changes check before acting.
  const auto pick = [&](const std::vector<fs::path>& from) -> fs::path {
    if (from.empty()) return {};
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
  };
  const auto text = [&](std::size_t size) {
    std::string bytes(size, ' ');
    // Lowercase letters only, so names built from text are plain file names.
    for (char& c : bytes) c = static_cast<char>('a' + random() % 26);
    return bytes;
  };
  const auto dep = [&] { return deps_[random() % deps_.size()]; };

  // Each change, named for the trace.
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"core header edited at the same size, time put back",
       [&] {
         const fs::path file = pick(Files(kCoreHeaders));
         // Same size and the old time: only the content tells the change.
         if (!file.empty()) EditKeepingTime(file, text(fs::file_size(file)));
       }},
      {"core header rewritten",
       [&] {
         const fs::path file = pick(Files(kCoreHeaders));
         // A new size of 1 to 40 bytes and a fresh time.
         if (!file.empty()) testsupport::WriteFile(file, text(1 + random() % 40));
       }},
      {"core header added",
       [&] {
         // "new/" puts a header in a directory no dependent has yet.
         const std::string dirs[] = {"", "net/", "net/deep/", "new/"};
         testsupport::WriteFile(kCoreHeaders / (dirs[random() % 4] + text(3) + ".h"), text(20));
       }},
      {"core header removed",
       [&] {
         // links_too lets the alias link be removed as well.
         const fs::path file = pick(Files(kCoreHeaders, true));
         if (!file.empty()) fs::remove(file);
       }},
      {"core header's permissions",
       [&] {
         const fs::path file = pick(Files(kCoreHeaders));
         const mode_t modes[] = {0644, 0600, 0755, 0444};
         if (!file.empty()) {
           // A failed ASSERT only returns from the lambda; the fatal failure it records ends the
           // step loop through HasFatalFailure.
           ASSERT_EQ(::chmod(file.c_str(), modes[random() % 4]), 0);
         }
       }},
      {"core header renamed over another",
       [&] {
         const fs::path from = pick(Files(kCoreHeaders));
         const fs::path to = pick(Files(kCoreHeaders));
         // The name `to` takes from's content and inode, and from's name disappears.
         if (!from.empty() && from != to) fs::rename(from, to);
       }},
      {"core library rebuilt with the same bytes", [&] { Rebuild(pick(Files(kCoreLibraries))); }},
      {"core library changed at the same size, time put back",
       [&] {
         const fs::path file = pick(Files(kCoreLibraries));
         EditKeepingTime(file, text(fs::file_size(file)));
       }},
      {"copy edited at the same size, time put back",
       [&] {
         // Edits a copy in the header or the library directory of a random dependent.
         const fs::path file = pick(Files(dep() / (random() % 2 ? "kavowsc" : "so")));
         if (!file.empty()) EditKeepingTime(file, text(fs::file_size(file)));
       }},
      {"copy's permissions",
       [&] {
         const fs::path file = pick(Files(dep() / "kavowsc"));
         if (!file.empty()) {
           ASSERT_EQ(::chmod(file.c_str(), 0700), 0);
         }
       }},
      {"copy replaced by a link to a file of the same content outside",
       [&] {
         // Same content, but Look sees a link where a regular file is expected, so the run must
         // replace it.
         const fs::path file = pick(Files(dep() / "kavowsc"));
         if (file.empty()) return;
         const fs::path target = outside / ("same-" + text(4));
         testsupport::WriteFile(target, testsupport::ReadFile(file));
         fs::remove(file);
         fs::create_symlink(target, file);
       }},
      {"copy replaced by a directory",
       [&] {
         // A directory takes the file's name, with a header inside it.
         const fs::path file = pick(Files(dep() / "kavowsc"));
         if (file.empty()) return;
         fs::remove(file);
         testsupport::WriteFile(file / "inside.h", "x");
       }},
      {"copied directory replaced by a link leading out",
       [&] {
         // ec keeps this from throwing when net is already gone; the run must replace the link
         // without writing into outside/net.
         const fs::path net = dep() / "kavowsc/net";
         std::error_code ec;
         fs::remove_all(net, ec);
         fs::create_directory_symlink(outside / "net", net, ec);
       }},
      {"copy renamed over another",
       [&] {
         const fs::path d = dep();
         const fs::path from = pick(Files(d / "kavowsc"));
         const fs::path to = pick(Files(d / "kavowsc"));
         if (!from.empty() && from != to) fs::rename(from, to);
       }},
      {"stray file in the copy", [&] { testsupport::WriteFile(dep() / "kavowsc/stray.h", "x"); }},
      {"record deleted", [&] { fs::remove(Record(dep())); }},
      {"record damaged",
       [&] {
         const fs::path record = Record(dep());
         std::error_code ec;
         const auto size = fs::file_size(record, ec);
         // A missing or empty record leaves nothing to damage.
         if (ec || size == 0) return;
         if (random() % 2) {
           // Truncated to a random shorter length, or else 8 random bytes overwritten at random
           // offsets.
           fs::resize_file(record, random() % size);
           return;
         }
         std::fstream file(record, std::ios::in | std::ios::out | std::ios::binary);
         for (int i = 0; i < 8; ++i) {
           file.seekp(static_cast<std::streamoff>(random() % size));
           file.put(static_cast<char>(random()));
         }
       }},
      {"record moved to the other dependent",
       [&] {
         std::error_code ec;
         // ec keeps this from throwing when dep0 has no record.
         fs::rename(Record(deps_[0]), Record(deps_[1]), ec);
       }},
  };

  // The first run fills the empty dependents.
  RunAndCheck();
  // Fewer steps on the coarse file system, where each pause lasts 3.2 s rather than 0.15 s.
  for (int step = 0; step < (coarse ? 24 : 60) && !HasFatalFailure(); ++step) {
    std::string applied;
    // One to three changes per step, picked at random.
    for (int i = 0, n = 1 + static_cast<int>(random() % 3); i < n; ++i) {
      const auto& [name, change] = changes[random() % changes.size()];
      change();
      applied += name + "; ";
    }
    // Set after the changes so the step's RunAndCheck failures name what was applied.
    SCOPED_TRACE("step " + std::to_string(step) + ": " + applied);
    RunAndCheck();
    // Now and then the files grow old enough for the record to vouch for them.
    if (random() % 4 == 0) ::usleep(coarse ? 3'200'000 : 150'000);
  }
  // The link targets outside still exist and hold what was written, so no run changed them through
  // a link.
  EXPECT_FALSE(Look(outside).empty());
  EXPECT_EQ(testsupport::ReadFile(outside / "net/ip_table.h"), kNetHeader);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, DifferentialTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // Gives the two instances readable names instead of 0 and 1.
                           return info.param ? "CoarseExt2" : "FineTimes";
                         });

// ---------------------------------------------------------------------------

// The paths under `roots` that `trace` (strace -f output) shows opened as
// files; directories (O_DIRECTORY) are listed, not read.
std::vector<std::string> OpenedFiles(const std::string& trace, const std::vector<fs::path>& roots) {
  // Keeps the whole trace line of each open whose quoted path starts with a root and '/'; the
  // slash keeps a sibling such as "kavowsc2/x.h" from matching root "kavowsc".
  std::vector<std::string> opened;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    // Opens for listing a directory are expected even when nothing changed, so only opens of files
    // count.
    if (line.find("open") == std::string::npos || line.find("O_DIRECTORY") != std::string::npos) {
      continue;
    }
    for (const fs::path& root : roots) {
      if (line.find("\"" + root.native() + "/") != std::string::npos) opened.push_back(line);
    }
  }
  return opened;
}

TEST_F(QuickCheckTest, ARunWithNothingChangedReadsNoHeaderOrLibrary) {
  WriteStandardCore();
  // The alias adds one header, hence kCoreHeaderCount + 1 in the expected output.
  fs::create_symlink("kavo.h", kCoreHeaders / "alias.h");
  WriteDependents(work_ / "deps");
  const std::string expected =
      Deployed("dep0", kCoreHeaderCount + 1, kCoreLibraryCount) + Configuring() + kStatusCleared +
      kRebuildSuccess + kDone + Deployed("dep1", kCoreHeaderCount + 1, kCoreLibraryCount) +
      Configuring() + kStatusCleared + kRebuildSuccess + kDone + Summary(2, 0, 2, 0);
  // The first run writes the copies; the second, once they have settled,
  // compares them by content and remembers them.
  EXPECT_EQ(Run().out, expected);
  ::usleep(300'000);
  // The second run prints what the first did; the two differ only in what they read.
  EXPECT_EQ(Run().out, expected);
  // With inodes and times included, later runs must leave dep0 exactly as it is now.
  const Tree before = Look(deps_[0]);

  // The core's trees and both dependents' copies: any file opened under one of these counts as a
  // read.
  const std::vector<fs::path> roots = {kCoreHeaders,    kCoreLibraries,       deps_[0] / "kavowsc",
                                       deps_[0] / "so", deps_[1] / "kavowsc", deps_[1] / "so"};
  const fs::path trace = work_ / "trace";
  // The leak checker of a sanitizer build cannot work under ptrace; what
  // the trace looks for is the files opened, not leaks.
  const std::string strace =
      "ASAN_OPTIONS=\"${ASAN_OPTIONS-}:detect_leaks=0\" strace -f -qq -e trace=openat,openat2 -o " +
      Quoted(trace) + " ";
  // Each traced run rewrites the trace file, so the lines returned belong to that run alone.
  const auto traced = [&](const std::string& arguments, const std::string& environment = "") {
    const RunOutput run =
        RunFanrig(work_.path(), work_ / "stderr", arguments, environment + strace);
    return std::make_pair(run, OpenedFiles(testsupport::ReadFile(trace), roots));
  };

  const auto [run, opened] = traced("");
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, "");
  // Nothing changed since the records were written, so no file under any root is opened.
  EXPECT_EQ(opened, std::vector<std::string>{});
  EXPECT_EQ(Look(deps_[0]), before);

  // The dry run trusts the records too, and finds nothing to do.
  const auto [dry, dry_opened] = traced("--dry-run --exit-code");
  // With nothing to do, --exit-code still gives 0.
  EXPECT_EQ(dry.exit_code, 0) << dry.out;
  EXPECT_EQ(dry_opened, std::vector<std::string>{});

  // The trace does see reads: --checksum compares every file by content.
  const auto [checksum, checksum_opened] = traced("--checksum");
  EXPECT_EQ(checksum.out, expected);
  // These two files of dep1 must appear among the opens.
  for (const fs::path& file : {deps_[1] / "kavowsc/net/ip_table.h", deps_[1] / "so/libkavo.so"}) {
    EXPECT_TRUE(std::any_of(
        checksum_opened.begin(), checksum_opened.end(),
        [&](const std::string& line) { return line.find(file.native()) != std::string::npos; }))
        << file;
  }
  EXPECT_EQ(Look(deps_[0]), before);

  // A record directory that cannot be written: one warning, every file
  // compared, the same run otherwise.
  const fs::path blocked = work_ / "not-a-directory";
  // A regular file where the cache directory is expected makes creating "fanrig" under it fail
  // with "Not a directory".
  testsupport::WriteFile(blocked, "");
  const auto [unwritable, unwritable_opened] =
      traced("", "XDG_CACHE_HOME=" + Quoted(blocked) + " ");
  EXPECT_EQ(unwritable.out, expected);
  EXPECT_EQ(unwritable.err, "fanrig: warning: " + (blocked / "fanrig").native() +
                                ": cannot store the quick-check records: Not a directory; " +
                                "files are compared by content\n");
  // Without records every file is compared, so opens appear.
  EXPECT_NE(unwritable_opened, std::vector<std::string>{});
  // Comparing by content still writes nothing that was already right.
  EXPECT_EQ(Look(deps_[0]), before);
}

}  // namespace
}  // namespace fanrig_e2e
