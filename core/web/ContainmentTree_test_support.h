#pragma once

// Shared by the tests of IsSafePath and OpenInRoot: a real tree with links of
// every kind, and the requests judged on it with the answer IsSafePath gives.

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/file_util.h"

namespace PathTraversal::test_support {

// Below `base`: the root www/ (index.html, sub/page.html), a sibling www2/x whose
// name extends the root's, outside/hosts, and links inside the root that point
// in and out, relatively and absolutely, to places that exist and to places that
// do not, and round in loops. wwwlink beside the root is a link to it.
inline void BuildContainmentTree(const std::filesystem::path& base) {
  namespace fs = std::filesystem;
  const fs::path root = base / "www";
  const fs::path outside = base / "outside";
  testsupport::WriteFile(root / "index.html", "<html></html>");
  testsupport::WriteFile(root / "sub" / "page.html", "page");
  testsupport::WriteFile(base / "www2" / "x", "sibling");
  testsupport::WriteFile(outside / "hosts", "outside");
  fs::create_directory_symlink(root, base / "wwwlink");
  // Targets that exist.
  fs::create_directory_symlink(outside, root / "link");
  fs::create_directory_symlink(root / "sub", root / "inner");
  fs::create_directory_symlink(outside, root / "out");
  fs::create_directory_symlink(root / "sub", root / "in");
  // Targets that are missing.
  fs::create_symlink(outside / "new", root / "out_file");
  fs::create_directory_symlink(outside / "newdir", root / "out_dir");
  fs::create_symlink(root / "sub" / "new", root / "in_file");
  fs::create_symlink("sub/newdir", root / "in_relative");
  fs::create_symlink("../../outside/new", root / "sub" / "out_relative");
  fs::create_directory_symlink(outside / "missing" / "dir", root / "absolute");
  fs::create_directory_symlink("../../outside/missing/dir", root / "sub" / "relative");
  fs::create_directory_symlink("chain_end", root / "chain");
  fs::create_directory_symlink(outside / "gone" / "dir", root / "chain_end");
  fs::create_directory_symlink("sub/relative", root / "chain_relative");
  fs::create_directory_symlink(root / "sub" / "missing" / "dir", root / "inner_missing");
  // Loops.
  fs::create_symlink(root / "loop_b", root / "loop_a");
  fs::create_symlink(root / "loop_a", root / "loop_b");
  fs::create_symlink("self", root / "self");
}

struct ContainmentCase {
  std::filesystem::path root;
  std::filesystem::path requested;
  bool safe;  // what IsSafePath answers
};

// Requests that meet no link.
inline std::vector<ContainmentCase> PlainCases(const std::filesystem::path& base) {
  const std::filesystem::path root = base / "www";
  return {
      {root, "index.html", true},
      {root, "", true},
      {root, ".", true},
      {root, "sub/../index.html", true},
      {root, "missing/dir/file", true},
      {root, "..foo", true},
      {root, "..\\x", true},
      {root, root / "a.txt", true},
      {root, root / "index.html", true},
      {root, "..", false},
      {root, "../outside/hosts", false},
      {root, "sub/../../x", false},
      {root, "../www2/x", false},
      {root, base / "outside" / "hosts", false},
      {root, root / ".." / "www2", false},
  };
}

// Links whose targets exist, in the request and as the root.
inline std::vector<ContainmentCase> LinkCases(const std::filesystem::path& base) {
  const std::filesystem::path root = base / "www";
  const std::filesystem::path root_link = base / "wwwlink";
  return {
      {root, "link/hosts", false},
      {root, "link/missing", false},
      {root, "inner/page.html", true},
      // A root that is a link is judged by its target.
      {root_link, "index.html", true},
      {root_link, root / "index.html", true},
      {root_link, "../www2/x", false},
  };
}

// Links whose targets are missing: creating the requested file would write at
// the link's target.
inline std::vector<ContainmentCase> MissingTargetCases(const std::filesystem::path& base) {
  const std::filesystem::path root = base / "www";
  return {
      {root, "out_file", false}, {root, "out_dir/x", false},    {root, "sub/out_relative", false},
      {root, "in_file", true},   {root, "in_relative/x", true},
  };
}

// A link stands on the way and a ".." follows it. The kernel resolves the link
// first and climbs from its target's parent, so the link is judged before the
// ".." applies, also when its target is missing.
inline std::vector<ContainmentCase> DotDotAfterLinkCases(const std::filesystem::path& base) {
  const std::filesystem::path root = base / "www";
  return {
      {root, "absolute/../x", false},
      {root, "absolute/b/../../x", false},
      {root, "absolute/../../x", false},
      {root, "sub/relative/../x", false},
      {root, "chain/../x", false},
      {root, "chain_relative/../x", false},
      {root, "chain_relative/a/b/../../../x", false},
      {root, "inner_missing/../x", true},
      {root, "inner_missing/../../x", true},
      {root, "inner_missing/../../../x", true},
      {root, "inner_missing/../../../../x", false},
      // A missing name cancelled by ".." leads on to a link outside.
      {root, "missing/../out/hosts", false},
      {root, "missing/../in/page.html", true},
      // Targets that exist.
      {root, "out/../www/index.html", true},
      {root, "out/../x", false},
      {root, "out/hosts", false},
      {root, "in/../index.html", true},
      {root, "in/../../x", false},
      {root, "in/page.html/../x", true},
  };
}

inline std::vector<ContainmentCase> LoopCases(const std::filesystem::path& base) {
  const std::filesystem::path root = base / "www";
  return {
      {root, "loop_a/x", false},
      {root, "loop_a/../x", false},
      {root, "self", false},
      {root, "self/../index.html", false},
  };
}

// A NUL byte anywhere: the file system would read only the text before it, so
// "..\0/outside" opens the root's parent. Every such request is refused.
inline std::vector<std::string> NulRequests(const std::filesystem::path& base) {
  using namespace std::string_literals;
  return {
      "..\0/outside"s,   "..\0"s,         "..\0/../www/index.html"s,
      "..\0/x/../.."s,   "\0"s,           "\0index.html"s,
      "\0/../.."s,       "index\0.html"s, "su\0b/../.."s,
      "sub/\0../.."s,    "out\0/hosts"s,  "in\0/../.."s,
      "in/\0page.html"s, "index.html\0"s, (base / "www" / "\0"s).string(),
  };
}

// Every case above, for checks that hold on all of them.
inline std::vector<ContainmentCase> AllContainmentCases(const std::filesystem::path& base) {
  std::vector<ContainmentCase> all;
  for (auto* table :
       {&PlainCases, &LinkCases, &MissingTargetCases, &DotDotAfterLinkCases, &LoopCases}) {
    const std::vector<ContainmentCase> cases = (*table)(base);
    all.insert(all.end(), cases.begin(), cases.end());
  }
  return all;
}

}  // namespace PathTraversal::test_support
