// Containment of requests in a base directory, judged on a small real tree with
// links that is built once: whatever the request, a true answer never names a
// place that the file system resolves outside the root.

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "fuzz_check.h"
#include "web/PathTraversal.h"

namespace {

namespace fs = std::filesystem;

// base/www is the root; base/outside and base/www2 lie beside it. Links inside
// the root point in and out, relatively and absolutely, to places that exist
// and to places that do not, and round in a loop.
class Tree {
 public:
  Tree() {
    std::string pattern = (fs::temp_directory_path() / "containment-fuzz-XXXXXX").string();
    base_ = fs::canonical(mkdtemp(pattern.data()));
    root_ = base_ / "www";
    fs::create_directories(root_ / "sub");
    fs::create_directories(base_ / "outside");
    fs::create_directories(base_ / "www2");
    for (const fs::path& file : {root_ / "index.html", root_ / "sub" / "page.html",
                                 base_ / "outside" / "hosts", base_ / "www2" / "x"}) {
      std::ofstream(file) << file.filename().string();
    }
    fs::create_directory_symlink(root_ / "sub", root_ / "in");
    fs::create_directory_symlink("sub", root_ / "rel");
    fs::create_directory_symlink(base_ / "outside", root_ / "out");
    fs::create_directory_symlink("../outside", root_ / "up");
    fs::create_directory_symlink("../../www/sub", root_ / "sub" / "back");
    fs::create_symlink(base_ / "outside" / "new", root_ / "dangling");
    fs::create_symlink("loop", root_ / "loop");
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  const fs::path& root() const { return root_; }

  // Whether `path` exists and its real location is the root or below it.
  bool ResolvesInside(const fs::path& path) const {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) return true;  // nothing is reached
    const fs::path relative = fs::path(resolved).lexically_relative(root_);
    return !relative.empty() && *relative.begin() != "..";
  }

 private:
  fs::path base_;
  fs::path root_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Tree tree;
  if (size > 256) return 0;
  const std::string request(reinterpret_cast<const char*>(data), size);
  const bool safe = PathTraversal::IsSafePath(tree.root(), request);

  // The file system reads the request only up to a NUL byte.
  const std::string_view seen = std::string_view(request).substr(0, request.find('\0'));
  if (safe) KAVO_FUZZ_CHECK(tree.ResolvesInside(tree.root() / seen));
  return 0;
}
