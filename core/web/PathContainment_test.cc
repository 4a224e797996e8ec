#include "PathTraversal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#include "NormalForm_test_support.h"
#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"
#include "testsupport/unprivileged.h"

namespace {

namespace fs = std::filesystem;

TEST(NormalizeUrlPathTest, ResolvesSegmentsByTextAlone) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {"", "/"},
      {"/", "/"},
      {"//", "/"},
      {".", "/"},
      {"..", "/"},
      {"./", "/"},
      {"a", "/a"},
      {"/a/b/", "/a/b"},
      {"/a//b", "/a/b"},
      {"/a/./b", "/a/b"},
      {"/a/b/../c", "/a/c"},
      {"/a/b/..", "/a"},
      {"/a/../..", "/"},
      {"/../../etc/hosts", "/etc/hosts"},
      {"/a/b/./../../c/", "/c"},
      {"\\a\\b", "/a/b"},
      {"/a\\..\\b", "/b"},
      {"/a/.../b", "/a/.../b"},
      {"/a/..a/. /b", "/a/..a/. /b"},
      {"/a/%2e%2e/b", "/a/%2e%2e/b"},
      {"/a/b?x=../c", "/a/b?x=../c"},
      {"/a/b?x=/../c", "/a/c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathTraversal::NormalizeUrlPath(c.input), c.expected) << "input '" << c.input << "'";
  }
}

TEST(NormalizeUrlPathTest, ResultHasNormalFormAndIsAFixedPoint) {
  static constexpr std::string_view kAlphabet = "./\\%2eE5cfa";
  std::mt19937 generator(7351);
  std::uniform_int_distribution<std::size_t> length(0, 24);
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  for (int i = 0; i < 20000; ++i) {
    std::string input(length(generator), ' ');
    for (char& c : input) c = kAlphabet[pick(generator)];
    const std::string normalized = PathTraversal::NormalizeUrlPath(input);
    ASSERT_TRUE(PathTraversal::test_support::HasNormalForm(normalized))
        << "'" << input << "' gave '" << normalized << "'";
    ASSERT_EQ(PathTraversal::NormalizeUrlPath(normalized), normalized) << "'" << input << "'";
    ASSERT_FALSE(PathTraversal::InlineHasTraversalPattern(normalized)) << "'" << input << "'";
  }
}

// A web root with a sibling whose name extends it and a directory outside:
//   www/index.html  www/sub/page.html  www2/x  outside/hosts
class IsSafePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::WriteFile(root_ / "index.html", "<html></html>");
    testsupport::WriteFile(root_ / "sub" / "page.html", "page");
    testsupport::WriteFile(temp_ / "www2" / "x", "sibling");
    testsupport::WriteFile(temp_ / "outside" / "hosts", "outside");
  }

  testsupport::TempDir temp_;
  const fs::path root_ = temp_ / "www";
};

TEST_F(IsSafePathTest, JudgesRequestsByWhereTheyResolve) {
  struct Case {
    fs::path requested;
    bool expected;
  };
  const Case cases[] = {
      {"index.html", true},
      {"", true},
      {".", true},
      {"sub/../index.html", true},
      {"missing/dir/file", true},
      {"..foo", true},
      {"..\\x", true},
      {root_ / "a.txt", true},
      {"..", false},
      {"../outside/hosts", false},
      {"sub/../../x", false},
      {"../www2/x", false},
      {temp_ / "outside" / "hosts", false},
      {root_ / ".." / "www2", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathTraversal::IsSafePath(root_, c.requested), c.expected)
        << "requested '" << c.requested.string() << "'";
  }
}

TEST_F(IsSafePathTest, FollowsSymbolicLinksOnBothSides) {
  fs::create_directory_symlink(temp_ / "outside", root_ / "link");
  fs::create_directory_symlink(root_ / "sub", root_ / "inner");
  fs::create_directory_symlink(root_, temp_ / "wwwlink");

  EXPECT_FALSE(PathTraversal::IsSafePath(root_, "link/hosts"));
  EXPECT_FALSE(PathTraversal::IsSafePath(root_, "link/missing"));
  EXPECT_TRUE(PathTraversal::IsSafePath(root_, "inner/page.html"));
  // A root that is a link is judged by its target.
  EXPECT_TRUE(PathTraversal::IsSafePath(temp_ / "wwwlink", "index.html"));
  EXPECT_TRUE(PathTraversal::IsSafePath(temp_ / "wwwlink", root_ / "index.html"));
  EXPECT_FALSE(PathTraversal::IsSafePath(temp_ / "wwwlink", "../www2/x"));
}

TEST_F(IsSafePathTest, ALinkWhoseTargetIsMissingIsJudgedByWhereItPoints) {
  // Creating the requested file would write at the link's target.
  fs::create_symlink(temp_ / "outside" / "new", root_ / "out_file");
  fs::create_directory_symlink(temp_ / "outside" / "newdir", root_ / "out_dir");
  fs::create_symlink(root_ / "sub" / "new", root_ / "in_file");
  fs::create_symlink("sub/newdir", root_ / "in_relative");
  fs::create_symlink("../../outside/new", root_ / "sub" / "out_relative");

  EXPECT_FALSE(PathTraversal::IsSafePath(root_, "out_file"));
  EXPECT_FALSE(PathTraversal::IsSafePath(root_, "out_dir/x"));
  EXPECT_FALSE(PathTraversal::IsSafePath(root_, "sub/out_relative"));
  EXPECT_TRUE(PathTraversal::IsSafePath(root_, "in_file"));
  EXPECT_TRUE(PathTraversal::IsSafePath(root_, "in_relative/x"));
}

// A link stands on the way of a request and a ".." follows it. The kernel
// resolves the link first and climbs from its target's parent, so the link
// must be judged before the ".." applies, also when its target is missing.
TEST_F(IsSafePathTest, ALinkIsJudgedBeforeTheDotDotAfterIt) {
  const fs::path outside = temp_ / "outside";
  fs::create_directory_symlink(outside / "missing" / "dir", root_ / "absolute");
  fs::create_directory_symlink("../../outside/missing/dir", root_ / "sub" / "relative");
  fs::create_directory_symlink("chain_end", root_ / "chain");
  fs::create_directory_symlink(outside / "gone" / "dir", root_ / "chain_end");
  fs::create_directory_symlink("sub/relative", root_ / "chain_relative");
  fs::create_directory_symlink(root_ / "sub" / "missing" / "dir", root_ / "inner_missing");
  // Links whose targets exist.
  fs::create_directory_symlink(outside, root_ / "out");
  fs::create_directory_symlink(root_ / "sub", root_ / "in");

  struct Case {
    fs::path requested;
    bool expected;
  };
  const Case cases[] = {
      {"absolute/../x", false},
      {"absolute/b/../../x", false},
      {"absolute/../../x", false},
      {"sub/relative/../x", false},
      {"chain/../x", false},
      {"chain_relative/../x", false},
      {"chain_relative/a/b/../../../x", false},
      {"inner_missing/../x", true},
      {"inner_missing/../../x", true},
      {"inner_missing/../../../x", true},
      {"inner_missing/../../../../x", false},
      // A missing name cancelled by ".." leads on to a link outside.
      {"missing/../out/hosts", false},
      {"missing/../in/page.html", true},
      // Targets that exist give the answers they always gave.
      {"out/../www/index.html", true},
      {"out/../x", false},
      {"out/hosts", false},
      {"in/../index.html", true},
      {"in/../../x", false},
      {"in/page.html/../x", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathTraversal::IsSafePath(root_, c.requested), c.expected)
        << "requested '" << c.requested.string() << "'";
  }

  // Once the missing directory appears, the request rated unsafe above writes
  // outside the root.
  fs::create_directories(outside / "missing" / "dir");
  testsupport::WriteFile(root_ / "absolute/../x", "escaped");
  EXPECT_TRUE(fs::exists(outside / "missing" / "x"));
  EXPECT_FALSE(PathTraversal::IsSafePath(root_, "absolute/../x"));
}

// The file system reads a name only up to its first NUL byte, so
// "..\0/outside" opens the parent of the root. Every request or root that holds
// a NUL byte is refused, wherever the byte stands.
TEST_F(IsSafePathTest, ANulByteAnywhereIsRefused) {
  using namespace std::string_literals;
  fs::create_directory_symlink(temp_ / "outside", root_ / "out");
  fs::create_directory_symlink(root_ / "sub", root_ / "in");
  ASSERT_TRUE(fs::equivalent(fs::path((root_ / "..\0/outside"s).c_str()), temp_.path()));

  const std::string requests[] = {
      "..\0/outside"s,   "..\0"s,         "..\0/../www/index.html"s,
      "..\0/x/../.."s,   "\0"s,           "\0index.html"s,
      "\0/../.."s,       "index\0.html"s, "su\0b/../.."s,
      "sub/\0../.."s,    "out\0/hosts"s,  "in\0/../.."s,
      "in/\0page.html"s, "index.html\0"s, (root_ / "\0"s).string(),
  };
  for (const std::string& requested : requests) {
    EXPECT_FALSE(PathTraversal::IsSafePath(root_, requested))
        << "requested '" << std::string_view(requested).substr(0, requested.find('\0')) << "' NUL '"
        << std::string_view(requested).substr(requested.find('\0') + 1) << "'";
  }
  // The same in the base directory.
  EXPECT_FALSE(PathTraversal::IsSafePath(root_.string() + "\0"s, "index.html"));
  EXPECT_FALSE(PathTraversal::IsSafePath(root_.string() + "\0/.."s, "index.html"));
  EXPECT_FALSE(PathTraversal::IsSafePath((temp_ / "\0www"s), "index.html"));
  // Without the byte, the same requests keep their answers.
  EXPECT_TRUE(PathTraversal::IsSafePath(root_, "index.html"));
  EXPECT_FALSE(PathTraversal::IsSafePath(root_, "../outside"));
}

TEST_F(IsSafePathTest, ARootWrittenWithATrailingSeparatorOrRelativelyJudgesAlike) {
  EXPECT_TRUE(PathTraversal::IsSafePath(root_ / "", "index.html"));
  EXPECT_TRUE(PathTraversal::IsSafePath(root_ / "", ""));
  EXPECT_FALSE(PathTraversal::IsSafePath(root_ / "", "../www2/x"));
  const fs::path relative_root = root_.lexically_relative(fs::current_path());
  EXPECT_TRUE(PathTraversal::IsSafePath(relative_root, "sub/page.html"));
  EXPECT_FALSE(PathTraversal::IsSafePath(relative_root, "../www2/x"));
}

TEST_F(IsSafePathTest, ALoopOfLinksFailsClosed) {
  fs::create_symlink(root_ / "loop_b", root_ / "loop_a");
  fs::create_symlink(root_ / "loop_a", root_ / "loop_b");
  fs::create_symlink("self", root_ / "self");
  EXPECT_FALSE(PathTraversal::IsSafePath(root_, "loop_a/x"));
  EXPECT_FALSE(PathTraversal::IsSafePath(root_, "loop_a/../x"));
  EXPECT_FALSE(PathTraversal::IsSafePath(root_, "self"));
  EXPECT_FALSE(PathTraversal::IsSafePath(root_, "self/../index.html"));
}

TEST_F(IsSafePathTest, ADirectoryThatMayNotBeSearchedFailsClosedWithoutThrowing) {
  testsupport::WriteFile(root_ / "private" / "inner" / "file", "secret");
  fs::permissions(root_ / "private", fs::perms::owner_all);
  // Each bit of the child's exit code reports one answer. An exception is caught
  // in the child itself, so that it cannot unwind into the forked test runner.
  constexpr int kThrew = 128;
  const int answers = testsupport::RunAsNobody([&] {
    try {
      int bits = 0;
      if (PathTraversal::IsSafePath(root_, "index.html")) bits |= 1;
      if (PathTraversal::IsSafePath(root_, "private/inner/file")) bits |= 2;
      if (PathTraversal::IsSafePath(root_ / "private" / "inner", "file")) bits |= 4;
      return bits;
    } catch (...) {
      return kThrew;
    }
  });
  EXPECT_EQ(answers, 1) << "bit 0: a readable request is safe; bits 1, 2: requests through "
                           "the closed directory; "
                        << kThrew << ": an exception escaped";
}

}  // namespace
