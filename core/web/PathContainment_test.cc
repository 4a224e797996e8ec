/*
 * Tests NormalizeUrlPath against a table of fixed cases and against seeded random strings, and
 * IsSafePath against a directory tree that SetUp builds in a fresh temporary directory for each
 * test. The IsSafePath tests mostly feed batches of cases from the support header through
 * ExpectAnswers. The rest check a symbolic link followed by "..", NUL bytes in either argument, a
 * root spelled with a trailing separator or relatively, and a directory an unprivileged child
 * process may not search.
 */
#include "PathTraversal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "ContainmentTree_test_support.h"
#include "NormalForm_test_support.h"
#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"
#include "testsupport/unprivileged.h"

namespace {

namespace fs = std::filesystem;
namespace test_support = PathTraversal::test_support;

TEST(NormalizeUrlPathTest, ResolvesSegmentsByTextAlone) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  // Only '/' and '\\' split segments, and escapes stay undecoded. So "b?x=.." is an ordinary
  // segment, while in "/a/b?x=/../c" the query's own '/' makes ".." a segment that removes "b?x=".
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
  // The letters let escapes such as "%2e", "%2E" and "%5c" form among dots and separators.
  static constexpr std::string_view kAlphabet = "./\\%2eE5cfa";
  // A fixed seed: the generated cases are the same on every run.
  // NOLINTNEXTLINE(cert-msc51-cpp)
  std::mt19937 generator(7351);
  std::uniform_int_distribution<std::size_t> length(0, 24);
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  // Up to 24 bytes drawn from 11 letters, 20000 times.
  for (int i = 0; i < 20000; ++i) {
    std::string input(length(generator), ' ');
    for (char& c : input) c = kAlphabet[pick(generator)];
    const std::string normalized = PathTraversal::NormalizeUrlPath(input);
    ASSERT_TRUE(test_support::HasNormalForm(normalized))
        << "'" << input << "' gave '" << normalized << "'";
    // A second pass must change nothing.
    ASSERT_EQ(PathTraversal::NormalizeUrlPath(normalized), normalized) << "'" << input << "'";
    ASSERT_FALSE(PathTraversal::InlineHasTraversalPattern(normalized)) << "'" << input << "'";
  }
}

// The tree of ContainmentTree_test_support.h: www/ is the root.
class IsSafePathTest : public ::testing::Test {
 protected:
  void SetUp() override { test_support::BuildContainmentTree(temp_.path()); }

  void ExpectAnswers(const std::vector<test_support::ContainmentCase>& cases) {
    for (const test_support::ContainmentCase& c : cases) {
      EXPECT_EQ(PathTraversal::IsSafePath(c.root, c.requested), c.safe)
          << "root '" << c.root.string() << "' requested '" << c.requested.string() << "'";
    }
  }

  testsupport::TempDir temp_;
  // Declared after temp_, so temp_ is already built when this initialiser runs.
  const fs::path root_ = temp_ / "www";
};

TEST_F(IsSafePathTest, JudgesRequestsByWhereTheyResolve) {
  ExpectAnswers(test_support::PlainCases(temp_.path()));
}

TEST_F(IsSafePathTest, FollowsSymbolicLinksOnBothSides) {
  ExpectAnswers(test_support::LinkCases(temp_.path()));
}

TEST_F(IsSafePathTest, ALinkWhoseTargetIsMissingIsJudgedByWhereItPoints) {
  ExpectAnswers(test_support::MissingTargetCases(temp_.path()));
}

TEST_F(IsSafePathTest, ALinkIsJudgedBeforeTheDotDotAfterIt) {
  ExpectAnswers(test_support::DotDotAfterLinkCases(temp_.path()));

  // Once the missing directory appears, the request rated unsafe above writes
  // outside the root.
  const fs::path outside = temp_ / "outside";
  fs::create_directories(outside / "missing" / "dir");
  // The kernel follows the link "absolute" before it applies "..", so the write climbs from the
  // link target's parent and lands in outside/missing, as the next line shows.
  testsupport::WriteFile(root_ / "absolute/../x", "escaped");
  EXPECT_TRUE(fs::exists(outside / "missing" / "x"));
  EXPECT_FALSE(PathTraversal::IsSafePath(root_, "absolute/../x"));
}

TEST_F(IsSafePathTest, ALoopOfLinksFailsClosed) {
  ExpectAnswers(test_support::LoopCases(temp_.path()));
}

// The file system reads a name only up to its first NUL byte, so a request or
// root that holds one is refused, wherever the byte stands.
TEST_F(IsSafePathTest, ANulByteAnywhereIsRefused) {
  using namespace std::string_literals;
  // c_str() ends at the NUL, so this path reads as root_/.., which is temp_: the name the file
  // system sees differs from the spelled one.
  ASSERT_TRUE(fs::equivalent(fs::path((root_ / "..\0/outside"s).c_str()), temp_.path()));
  for (const std::string& requested : test_support::NulRequests(temp_.path())) {
    // The message prints the two halves around the NUL separately.
    EXPECT_FALSE(PathTraversal::IsSafePath(root_, requested))
        << "requested '" << requested.substr(0, requested.find('\0')) << "' NUL '"
        << requested.substr(requested.find('\0') + 1) << "'";
  }
  // A NUL in the root is refused as well, even when it ends the root or precedes "..".
  EXPECT_FALSE(PathTraversal::IsSafePath(root_.string() + "\0"s, "index.html"));
  EXPECT_FALSE(PathTraversal::IsSafePath(root_.string() + "\0/.."s, "index.html"));
  EXPECT_FALSE(PathTraversal::IsSafePath(temp_ / "\0www"s, "index.html"));
}

TEST_F(IsSafePathTest, ARootWrittenWithATrailingSeparatorOrRelativelyJudgesAlike) {
  EXPECT_TRUE(PathTraversal::IsSafePath(root_ / "", "index.html"));
  EXPECT_TRUE(PathTraversal::IsSafePath(root_ / "", ""));
  EXPECT_FALSE(PathTraversal::IsSafePath(root_ / "", "../www2/x"));
  // IsSafePath makes the root absolute against the current directory, so both spellings must judge
  // alike.
  const fs::path relative_root = root_.lexically_relative(fs::current_path());
  EXPECT_TRUE(PathTraversal::IsSafePath(relative_root, "sub/page.html"));
  EXPECT_FALSE(PathTraversal::IsSafePath(relative_root, "../www2/x"));
}

TEST_F(IsSafePathTest, ADirectoryThatMayNotBeSearchedFailsClosedWithoutThrowing) {
  testsupport::WriteFile(root_ / "private" / "inner" / "file", "secret");
  // Only the owner keeps any bits, so the unprivileged child cannot search private.
  fs::permissions(root_ / "private", fs::perms::owner_all);
  // Each bit of the child's exit code reports one answer. An exception is caught
  // in the child itself, so that it cannot unwind into the forked test runner.
  constexpr int kThrew = 128;
  const int answers = testsupport::RunAsNobody([&] {
    try {
      int bits = 0;
      // Expected 1: index.html is safe. Both requests through private get a permission error, not
      // a missing name, so IsSafePath returns false for each.
      if (PathTraversal::IsSafePath(root_, "index.html")) bits |= 1;
      if (PathTraversal::IsSafePath(root_, "private/inner/file")) bits |= 2;
      if (PathTraversal::IsSafePath(root_ / "private" / "inner", "file")) bits |= 4;
      return bits;
    } catch (...) {
      return kThrew;
    }
  });
  // kThrew is 128, above every sum of the three bits, so an escaped exception cannot pass for a
  // set of answers.
  EXPECT_EQ(answers, 1) << "bit 0: a readable request is safe; bits 1, 2: requests through "
                           "the closed directory; "
                        << kThrew << ": an exception escaped";
}

}  // namespace
