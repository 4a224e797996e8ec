// A dependent program of the core: it sees only the staged header tree and
// libkavowsc.so. Each module contributes a few calls through its public header;
// the program prints one line per failed call and exits with 1 if there was any.

#include <kavowsc/web/PathTraversal.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

int failures = 0;

void Expect(bool ok, const char* what) {
  if (!ok) {
    std::printf("FAILED: %s\n", what);
    ++failures;
  }
}

void UseWeb() {
  using PathTraversal::UrlSafetyStatus;
  Expect(PathTraversal::InlineHasTraversalPattern("a/../b"), "web: InlineHasTraversalPattern");
  Expect(PathTraversal::UrlDecode("%41%62c") == "Abc", "web: UrlDecode");
  Expect(PathTraversal::HasPathTraversalPattern("..%5cx"), "web: HasPathTraversalPattern");
  Expect(PathTraversal::AnalyzeUrlTraversal("/a/%2e%2e/b") == UrlSafetyStatus::EvasiveTraversal,
         "web: AnalyzeUrlTraversal");
  Expect(PathTraversal::ToString(UrlSafetyStatus::LiteralTraversal) == "LiteralTraversal",
         "web: ToString");
  Expect(PathTraversal::NormalizeUrlPath("/a/b/./../../c/") == "/c", "web: NormalizeUrlPath");
  const std::filesystem::path root = std::filesystem::temp_directory_path();
  Expect(PathTraversal::IsSafePath(root, "x/y") && !PathTraversal::IsSafePath(root, "../x"),
         "web: IsSafePath");
}

}  // namespace

int main() {
  UseWeb();
  if (failures == 0) std::printf("dependent: all calls into libkavowsc.so passed\n");
  return failures == 0 ? 0 : 1;
}
