/*
 * Exercises HeaderMirror end to end on a scratch tree shaped like the core's header output, with
 * the fixture running Prune() and then Update() just as a run does and capturing everything drawn.
 * Each test builds a source and a prior destination, mirrors, and compares the destination against
 * a path-to-kind map from TreeSnapshot(), plus the captured progress and the one-line reason.
 * Later tests check what a mirror must leave alone: inodes and times of equal files, trees outside
 * the destination, entries behind links. PathsOverlapTest checks the overlap rule on spelled,
 * linked, missing and unresolvable paths.
 */
#include "header_mirror.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "progress_text_test_util.h"
#include "testsupport/file_util.h"
#include "testsupport/stdout_capture.h"
#include "testsupport/temp_dir.h"
#include "testsupport/unprivileged.h"
#include "tree_snapshot_test_util.h"

namespace {

namespace fs = std::filesystem;
using fanrig_testing::ProgressLine;
using fanrig_testing::TreeSnapshot;
using Tree = std::map<std::string, std::string>;

// Progress expected for three files: a zero step, then one step per file. The percentages are
// rounded to nearest (two of three gives 66.7, shown as 67), while the first argument goes 0, 10,
// 20, 30; the four-file case further down expects 7, 15 and 22, so that argument is 30·k/n rounded
// down.
const std::string kThreeFilesProgress = ProgressLine(0, "0") + ProgressLine(10, "33") +
                                        ProgressLine(20, "67") + ProgressLine(30, "100") + "\n";

// The source sits at the core root followed by build/kavowsc, the shape HeaderSourceDir() names,
// and the destination lies in a separate project tree.
class HeaderMirrorTest : public ::testing::Test {
 protected:
  // Declared before src_ and dst_ so the temporary directory exists when their initializers use
  // it.
  testsupport::TempDir dir_;
  const fs::path src_ = dir_ / "core" / "build" / "kavowsc";
  const fs::path dst_ = dir_ / "project" / "kavowsc";

  // Both ends exist at the start; a test that needs a missing destination removes it itself.
  void SetUp() override {
    fs::create_directories(src_);
    fs::create_directories(dst_);
  }

  // Prune and Update, as a run makes them: the result and everything drawn
  // on standard output; the reason in err_.
  std::pair<bool, std::string> Mirror(const fs::path& source) {
    // Capture starts before the mirror is built, so any output of construction, Prune() or
    // Update() lands in the returned string.
    testsupport::StdoutCapture capture;
    err_.clear();
    HeaderMirror mirror(source, dst_);
    // Short-circuit keeps the required order: Update() runs only after Prune() succeeded. With no
    // record, each pair is judged by reading it.
    const bool result = mirror.Prune(&err_) && mirror.Update(nullptr, &err_);
    return {result, capture.Finish()};
  }
  std::pair<bool, std::string> Mirror() { return Mirror(src_); }
  std::string err_;
};

// Three files, one three levels deep, and directories without any file.
TEST_F(HeaderMirrorTest, CopiesEachRegularFileToItsRelativePlace) {
  testsupport::WriteFile(src_ / "a.h", "a");
  testsupport::WriteFile(src_ / "sub" / "b.h", "b");
  testsupport::WriteFile(src_ / "x" / "y" / "z" / "deep.h", "deep");
  // An unusual mode, so the check below shows that the copy takes the source's permission bits.
  fs::permissions(src_ / "x" / "y" / "z" / "deep.h", fs::perms(0640));
  fs::create_directories(src_ / "empty");
  fs::create_directories(src_ / "only-dirs" / "inner");
  // Directories holding no file, such as empty and only-dirs/inner, are expected to be absent from
  // the copy.
  const Tree expected = {
      {"a.h", "file:a"}, {"sub", "dir"},   {"sub/b.h", "file:b"},        {"x", "dir"},
      {"x/y", "dir"},    {"x/y/z", "dir"}, {"x/y/z/deep.h", "file:deep"}};

  EXPECT_EQ(Mirror(), std::make_pair(true, kThreeFilesProgress));
  EXPECT_EQ(TreeSnapshot(dst_), expected);
  EXPECT_EQ(fs::status(dst_ / "x" / "y" / "z" / "deep.h").permissions(), fs::perms(0640));

  // However the source is spelled, the files land at the same places; a
  // missing destination is made with its parents.
  fs::create_directory_symlink(src_, dir_ / "source-link");
  // Every entry resolves to src_: trailing separator, dot components, a detour through "..", a
  // path relative to the working directory, and a directory symlink.
  const fs::path spellings[] = {
      src_ / "",
      src_ / "." / "",
      dir_ / "core" / "." / "build" / ".." / "build" / "kavowsc",
      fs::relative(src_),
      dir_ / "source-link",
  };
  for (const fs::path& source : spellings) {
    // Removing the project directory leaves both the destination and its parent missing, so each
    // run must create them.
    fs::remove_all(dst_.parent_path());
    EXPECT_EQ(Mirror(source), std::make_pair(true, kThreeFilesProgress)) << source;
    EXPECT_EQ(TreeSnapshot(dst_), expected) << source;
  }
}

// Whatever stood in the header directory, it ends holding exactly the
// source's files: changed ones are rewritten, and entries the source does not
// have, or of the wrong kind, go.
TEST_F(HeaderMirrorTest, LeavesExactlyTheSourceFiles) {
  testsupport::WriteFile(src_ / "a.h", "new");
  testsupport::WriteFile(src_ / "sub" / "b.h", "b");
  testsupport::WriteFile(src_ / "c.h", "c");
  testsupport::WriteFile(dst_ / "a.h", "old and longer");
  testsupport::WriteFile(dst_ / "other.h", "other");
  testsupport::WriteFile(dst_ / "old" / "deeper" / "x.h", "x");
  // A file standing where the source has a directory, and (next line) a directory where it has a
  // file; both must be replaced by the right kind.
  testsupport::WriteFile(dst_ / "sub", "a file where a directory belongs");
  testsupport::WriteFile(dst_ / "c.h" / "inside.h", "a directory where a file belongs");
  testsupport::WriteFile(dir_ / "elsewhere" / "kept.h", "not the mirror's");
  // A dangling link and a link to a directory outside; Prune() must remove the links themselves
  // without entering elsewhere.
  fs::create_symlink("nowhere", dst_ / "dangling.h");
  fs::create_directory_symlink(dir_ / "elsewhere", dst_ / "dir-link");
  EXPECT_EQ(Mirror(), std::make_pair(true, kThreeFilesProgress));
  EXPECT_EQ(TreeSnapshot(dst_),
            (Tree{{"a.h", "file:new"}, {"c.h", "file:c"}, {"sub", "dir"}, {"sub/b.h", "file:b"}}));
  // A link is removed, never followed.
  EXPECT_EQ(TreeSnapshot(dir_ / "elsewhere"), (Tree{{"kept.h", "file:not the mirror's"}}));
}

// Only directories in the source: Update() has no file to count, so no bar is drawn, and the stale
// file goes while no empty directory is made.
TEST_F(HeaderMirrorTest, TreeWithoutFilesDrawsNothingAndLeavesNothing) {
  fs::create_directories(src_ / "a" / "b");
  testsupport::WriteFile(dst_ / "stale.h", "stale");
  EXPECT_EQ(Mirror(), std::make_pair(true, std::string()));
  EXPECT_EQ(TreeSnapshot(dst_), Tree{});
}

// A source that cannot be mirrored fails the copy; the header directory is
// emptied, as a clear before a failed copy leaves it.
TEST_F(HeaderMirrorTest, MissingOrNonDirectorySourceFails) {
  testsupport::WriteFile(dir_ / "file", "not a directory");
  fs::create_symlink(dir_ / "file", dir_ / "link-to-file");
  // The reason is the source path followed by the system error text; a link to a file fails like
  // the file itself because the source is resolved.
  const std::pair<const char*, const char*> cases[] = {
      {"missing", ": cannot mirror: No such file or directory"},
      {"file", ": cannot mirror: Not a directory"},
      {"link-to-file", ": cannot mirror: Not a directory"},
  };
  for (const auto& [name, reason] : cases) {
    // Written afresh each round because the previous round emptied the destination.
    testsupport::WriteFile(dst_ / "kavo.h", "deployed before");
    // Nothing is drawn: the failure comes before any file is counted.
    EXPECT_EQ(Mirror(dir_ / name), std::make_pair(false, std::string())) << name;
    EXPECT_EQ(err_, (dir_ / name).string() + reason);
    EXPECT_EQ(TreeSnapshot(dst_), Tree{}) << name;
  }
}

// A link to a file inside the tree is mirrored at the link's own place with
// that file's content; links to directories and dangling links are passed over.
TEST_F(HeaderMirrorTest, LinkToAFileInsideTheTreeIsMirroredAtItsOwnPlace) {
  testsupport::WriteFile(src_ / "real" / "impl.h", "impl");
  // Relative, parent-relative and absolute links to the same file each yield a copy; the directory
  // link and dangling link add nothing, leaving four files and four steps.
  fs::create_symlink("real/impl.h", src_ / "alias.h");
  fs::create_directories(src_ / "sub");
  fs::create_symlink("../real/impl.h", src_ / "sub" / "up.h");
  fs::create_symlink(src_ / "real" / "impl.h", src_ / "absolute.h");
  fs::create_directory_symlink("real", src_ / "dir-link");
  fs::create_symlink("missing.h", src_ / "dangling.h");
  EXPECT_EQ(Mirror(), std::make_pair(true, ProgressLine(0, "0") + ProgressLine(7, "25") +
                                               ProgressLine(15, "50") + ProgressLine(22, "75") +
                                               ProgressLine(30, "100") + "\n"));
  EXPECT_EQ(TreeSnapshot(dst_), (Tree{{"alias.h", "file:impl"},
                                      {"absolute.h", "file:impl"},
                                      {"real", "dir"},
                                      {"real/impl.h", "file:impl"},
                                      {"sub", "dir"},
                                      {"sub/up.h", "file:impl"}}));
}

// A link that resolves outside the source tree fails the mirror, and nothing
// is written outside the destination.
TEST_F(HeaderMirrorTest, LinkResolvingOutsideTheTreeFails) {
  testsupport::WriteFile(dir_ / "outside" / "secret.h", "secret");
  testsupport::WriteFile(dir_ / "core" / "build" / "kavowsc2" / "near.h", "near");
  // The reason names the fully resolved target, so the expected paths are canonicalised too.
  const fs::path secret = fs::canonical(dir_ / "outside" / "secret.h");
  const fs::path near = fs::canonical(dir_ / "core" / "build" / "kavowsc2" / "near.h");
  const struct {
    const char* name;
    fs::path target, resolved;
  } links[] = {
      {"relative.h", "../../../../outside/secret.h", secret},
      {"absolute.h", dir_ / "outside" / "secret.h", secret},
      {"sibling-with-same-prefix.h", "../../kavowsc2/near.h", near},
      {"through-dir-link.h", "../dir-link/secret.h", secret},
  };
  fs::create_directory_symlink(dir_ / "outside", src_ / "dir-link");
  for (const auto& [name, target, resolved] : links) {
    SCOPED_TRACE(name);
    // Each round starts with just plain.h and a single link, so the previous case cannot cause
    // this failure.
    fs::remove_all(src_ / "link");
    testsupport::WriteFile(src_ / "link" / "plain.h", "plain");
    fs::create_symlink(target, src_ / "link" / name);
    // The link must resolve; a dangling one would be passed over rather than fail.
    ASSERT_TRUE(fs::exists(src_ / "link" / name));
    testsupport::WriteFile(dst_ / "link" / "plain.h", "deployed before");
    const Tree outside_before = TreeSnapshot(dir_ / "outside");

    EXPECT_FALSE(Mirror().first);
    EXPECT_EQ(err_, (src_ / "link" / name).string() + ": links outside the header tree to " +
                        resolved.string());
    EXPECT_EQ(TreeSnapshot(dir_ / "outside"), outside_before);
    // What the copy reached before the link may stay; the link's place stays empty.
    EXPECT_EQ(TreeSnapshot(dst_).count("link/" + std::string(name)), 0u);
    // The earlier copy of plain.h must not survive as it was: Prune() empties a destination whose
    // mirror is bound to fail, and Update() would rewrite it.
    EXPECT_NE(TreeSnapshot(dst_)["link/plain.h"], "file:deployed before");
  }
}

// Where the header directory cannot be a directory, the prune fails and
// leaves what stands there as it is.
TEST_F(HeaderMirrorTest, HeaderDirectoryThatIsNoDirectoryFails) {
  testsupport::WriteFile(src_ / "a.h", "a");
  testsupport::WriteFile(dir_ / "target.h", "a file");
  const struct {
    const char* name;
    void (*make)(const fs::path& place, const fs::path& file);
    const char* reason;
  } cases[] = {
      {"a file", [](const fs::path& place, const fs::path&) { testsupport::WriteFile(place, "x"); },
       ": cannot clear: Not a directory"},
      {"a link to a file",
       [](const fs::path& place, const fs::path& file) { fs::create_symlink(file, place); },
       ": cannot clear: Not a directory"},
      {"a dangling link",
       [](const fs::path& place, const fs::path&) { fs::create_symlink("nowhere", place); },
       ": cannot create: File exists"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dst_);
    c.make(dst_, dir_ / "target.h");
    // The whole project tree is snapshotted so any write through a link or over the file would
    // show.
    const Tree before = TreeSnapshot(dir_ / "project");
    EXPECT_EQ(Mirror(), std::make_pair(false, std::string())) << c.name;
    EXPECT_EQ(err_, dst_.string() + c.reason) << c.name;
    EXPECT_EQ(TreeSnapshot(dir_ / "project"), before) << c.name;
  }
  // The linked-to file outside the project must keep its content.
  EXPECT_EQ(testsupport::ReadFile(dir_ / "target.h"), "a file");
}

// What cannot be read fails the step with one line naming it, however the
// name is spelled (a newline in it is written "\n", within quotes).
TEST_F(HeaderMirrorTest, UnreadableSourceFails) {
  // Opened to every user so that, running as nobody, only the source side can fail.
  fs::permissions(dir_ / "project", fs::perms(0777));
  fs::permissions(dst_, fs::perms(0777));
  testsupport::WriteFile(src_ / "readable.h", "r");
  struct Case {
    const char* name;
    fs::path file, made_private;
    std::string err;
  };
  const Case cases[] = {
      {"unreadable file", src_ / "secret.h", src_ / "secret.h",
       (src_ / "secret.h").string() + ": cannot read: Permission denied"},
      {"unreadable file named over two lines", src_ / "nl\nname.h", src_ / "nl\nname.h",
       "\"" + src_.string() + "/nl\\nname.h\": cannot read: Permission denied"},
      {"unreadable directory", src_ / "private" / "x.h", src_ / "private",
       (src_ / "private").string() + ": cannot list: Permission denied"},
  };
  for (const Case& c : cases) {
    testsupport::WriteFile(c.file, "secret");
    // Mode 0700 keeps the entry from any other user, including the one RunAsNobody() switches to.
    fs::permissions(c.made_private, fs::perms(0700));
    // The child reports 0 for the expected reason, 1 for an unexpected success and 2 for a wrong
    // reason, printed to stderr for diagnosis.
    EXPECT_EQ(testsupport::RunAsNobody([&] {
                testsupport::StdoutCapture quiet;
                std::string err;
                HeaderMirror mirror(src_, dst_);
                if (mirror.Prune(&err) && mirror.Update(nullptr, &err)) return 1;
                if (err == c.err) return 0;
                std::fprintf(stderr, "unexpected reason: %s\n", err.c_str());
                return 2;
              }),
              0)
        << c.name;
    // The private entry must not appear in the copy.
    EXPECT_EQ(TreeSnapshot(dst_).count(c.made_private.filename().string()), 0u) << c.name;
    // Removed so the next case does not fail on this one's entry first.
    fs::remove_all(c.made_private);
  }
}

// Nanoseconds of a file's modification time.
std::int64_t ModifiedNs(const fs::path& file) {
  struct stat status {};
  EXPECT_EQ(::lstat(file.c_str(), &status), 0) << file;
  // With tv_sec 1000000000 and tv_nsec 5 this gives 1000000000000000005, well inside the int64_t
  // range.
  return status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec;
}

// A header that holds the source's bytes at its place is left as it is, with
// its inode and time (only differing permission bits are set); anything else
// is written anew and gets a fresh time.
TEST_F(HeaderMirrorTest, UnchangedHeadersKeepTheirInodesAndTimes) {
  // Kept cases: same, deep, empty, alias (a link in the source, a plain file in the copy) and
  // perms (mode only). Rewritten: changed and grown content, a new file, a link, a directory and a
  // file in a new directory.
  const std::pair<const char*, const char*> now[] = {
      {"same.h", "same"},   {"sub/deep.h", "deep"}, {"changed.h", "new"}, {"grown.h", "longer now"},
      {"fresh.h", "fresh"}, {"was-link.h", "link"}, {"was-dir.h", "dir"}, {"moved/same.h", "same"},
      {"empty.h", ""},      {"mode.h", "mode"},     {"perms.h", "perms"},
  };
  for (const auto& [name, content] : now) testsupport::WriteFile(src_ / name, content);
  fs::create_symlink("same.h", src_ / "alias.h");  // delivers "same" at alias.h
  fs::permissions(src_ / "perms.h", fs::perms(0600));
  const std::pair<const char*, const char*> before[] = {
      {"same.h", "same"},  {"sub/deep.h", "deep"}, {"changed.h", "old"}, {"grown.h", "short"},
      {"alias.h", "same"}, {"was-dir.h/x", "dir"}, {"stale.h", "stale"}, {"empty.h", ""},
      {"mode.h", "mode"},  {"perms.h", "perms"},
  };
  for (const auto& [name, content] : before) testsupport::WriteFile(dst_ / name, content);
  testsupport::WriteFile(dir_ / "elsewhere.h", "link");
  fs::create_symlink(dir_ / "elsewhere.h", dst_ / "was-link.h");
  // Every destination entry, links included through AT_SYMLINK_NOFOLLOW, gets this old time, so
  // any rewrite shows up as a different time.
  const timespec long_ago{1000000000, 5};
  const std::int64_t long_ago_ns = 1000000000LL * 1000000000LL + 5;
  for (const auto& entry : fs::recursive_directory_iterator(dst_)) {
    const timespec times[2] = {long_ago, long_ago};
    ASSERT_EQ(::utimensat(AT_FDCWD, entry.path().c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  // Rewritten with its size and time kept: its content still tells it apart.
  const auto modified = fs::last_write_time(src_ / "mode.h");
  testsupport::WriteFile(src_ / "mode.h", "MODE");
  fs::last_write_time(src_ / "mode.h", modified);
  // Inodes of the files that must be left in place, taken before the mirror runs.
  std::map<std::string, ino_t> inodes;
  for (const char* kept : {"same.h", "sub/deep.h", "alias.h", "empty.h", "perms.h"}) {
    struct stat status {};
    ASSERT_EQ(::lstat((dst_ / kept).c_str(), &status), 0);
    inodes[kept] = status.st_ino;
  }

  ASSERT_TRUE(Mirror().first) << err_;

  Tree expected = {{"sub", "dir"}, {"moved", "dir"}, {"alias.h", "file:same"}};
  for (const auto& [name, content] : now) expected[name] = std::string("file:") + content;
  // The map above still holds mode.h's content from before the rewrite.
  expected["mode.h"] = "file:MODE";
  EXPECT_EQ(TreeSnapshot(dst_), expected);
  for (const auto& [kept, inode] : inodes) {
    struct stat status {};
    ASSERT_EQ(::lstat((dst_ / kept).c_str(), &status), 0);
    EXPECT_EQ(status.st_ino, inode) << kept;
    EXPECT_EQ(ModifiedNs(dst_ / kept), long_ago_ns) << kept;
  }
  // perms.h kept its inode yet took the source's 0600.
  EXPECT_EQ(fs::status(dst_ / "perms.h").permissions(), fs::perms(0600));
  for (const char* fresh :
       {"changed.h", "grown.h", "fresh.h", "was-link.h", "was-dir.h", "moved/same.h", "mode.h"}) {
    EXPECT_NE(ModifiedNs(dst_ / fresh), long_ago_ns) << fresh;
  }
}

// Cases cover identical paths, nesting either way, siblings that share a prefix, dot and dot-dot,
// directory links, missing components, a relative spelling, the root (which contains everything)
// and a link loop.
TEST(PathsOverlapTest, ComparesResolvedPathsElementByElement) {
  testsupport::TempDir dir;
  const fs::path& root = dir.path();
  fs::create_directories(root / "srv" / "www" / "kavowsc");
  fs::create_directories(root / "srv" / "www2");
  fs::create_directory_symlink(root / "srv", root / "alias");
  // A link to itself, which cannot be resolved, so even identical paths through it overlap
  // nothing.
  fs::create_symlink("loop", root / "loop");
  struct Case {
    fs::path a, b;
    bool overlap;
  };
  const fs::path www = root / "srv" / "www";
  const Case cases[] = {
      {www, www, true},
      {www / "", www, true},
      {www / "kavowsc", www, true},
      {www, www / "kavowsc" / "", true},
      {root / "srv" / "www2", www, false},
      {www, root / "srv" / "www2", false},
      {www / "." / "kavowsc" / ".", www, true},
      {www / ".." / "www2", www, false},
      {www / "kavowsc" / ".." / "..", www, true},
      {root / "alias" / "www" / "kavowsc", www, true},
      {root / "alias" / "www2", www / "kavowsc", false},
      {www / "missing" / "deeper", www, true},
      {www / "missing" / ".." / ".." / "www2" / "x", www, false},
      {root / "missing" / ".." / "alias" / "www", www / "kavowsc", true},
      {fs::relative(www / "kavowsc"), www, true},
      {"/", www, true},
      {root / "loop" / "x", root / "loop" / "x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathsOverlap(c.a, c.b), c.overlap) << c.a << " and " << c.b;
  }

  // A path that the unprivileged user cannot resolve overlaps nothing.
  fs::create_directories(root / "private" / "kavowsc");
  // Owned by the test user with mode 0700, so nobody cannot traverse into it and resolution fails.
  fs::permissions(root / "private", fs::perms(0700));
  EXPECT_EQ(testsupport::RunAsNobody([&] {
              const fs::path hidden = root / "private" / "kavowsc";
              return PathsOverlap(hidden, hidden) ? 1 : 0;
            }),
            0);
}

}  // namespace
