// Containment of requests in a base directory, judged on a small real tree with
// links that is built once: whatever the request, a true answer never names a
// place that the file system resolves outside the root, and OpenInRoot, by
// openat2 or by its own walk, opens what IsSafePath allows and nothing else.

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "fuzz_check.h"
#include "web/OpenInRootWalk_test_support.h"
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
    root_fd_ = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  ~Tree() {
    ::close(root_fd_);
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  const fs::path& root() const { return root_; }
  int root_fd() const { return root_fd_; }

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
  int root_fd_ = -1;
};

// A descriptor closed at the end of the scope.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool SameFile(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Tree tree;
  if (size > 256) return 0;
  std::string request(reinterpret_cast<const char*>(data), size);
  // The tree lies at a new place every run: a leading '@' stands for its root,
  // so that absolute requests reach it.
  if (!request.empty() && request.front() == '@') request.replace(0, 1, tree.root().string());
  const bool safe = PathTraversal::IsSafePath(tree.root(), request);

  // The file system reads the request only up to a NUL byte.
  const std::string_view seen = std::string_view(request).substr(0, request.find('\0'));
  if (safe) KAVO_FUZZ_CHECK(tree.ResolvesInside(tree.root() / seen));

  // Both ways of OpenInRoot: refused where IsSafePath says no, and where it says
  // yes, the very file that open(2) finds, if it finds one. O_PATH opens
  // anything and creates nothing.
  const Fd plain{::open((tree.root() / seen).c_str(), O_PATH | O_CLOEXEC)};
  std::error_code ec;
  const Fd opened{PathTraversal::OpenInRoot(tree.root_fd(), request, O_PATH | O_CLOEXEC, 0, ec)};
  std::error_code walk_ec;
  const Fd walked{
      PathTraversal::OpenInRootByWalk(tree.root_fd(), request, O_PATH | O_CLOEXEC, 0, walk_ec)};
  for (const Fd* fd : {&opened, &walked}) {
    if (!safe) KAVO_FUZZ_CHECK(fd->fd < 0);
    if (safe && plain.fd >= 0) KAVO_FUZZ_CHECK(fd->fd >= 0 && SameFile(fd->fd, plain.fd));
  }
  KAVO_FUZZ_CHECK(ec == walk_ec);
  return 0;
}
