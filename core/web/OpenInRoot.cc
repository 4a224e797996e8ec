// Opening a requested file inside a root directory, resolved on descriptors so
// that nothing swapped meanwhile can lead the open out of the root.

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "OpenInRootWalk_test_support.h"
#include "PathTraversal.h"

namespace PathTraversal {

namespace {

// An owned descriptor, closed when it goes.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int get() const noexcept { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }

 private:
  void Reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd_;
};

// Whether openat2 may be called at all: a kernel without it, or a sandbox that
// forbids it, answers the same way every time, so it is asked once.
bool Openat2Available() noexcept {
  static const bool available = [] {
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how);
    if (fd < 0) return errno != ENOSYS && errno != EPERM;
    ::close(static_cast<int>(fd));
    return true;
  }();
  return available;
}

// The kernel's resolution, confined below `root_fd`. Returns the descriptor, or
// -1 with errno set. It refuses, among others, every absolute path or link and
// every ".." above the root, which the walk below may still allow.
int OpenBeneath(int root_fd, const char* requested, int flags, mode_t mode) noexcept {
  open_how how{};
  how.flags = static_cast<unsigned>(flags);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, root_fd, requested, &how, sizeof how));
}

// Refusals of openat2 after which the walk decides: ways that leave the root
// and may come back, links it does not follow, a rename on the way, and a
// kernel or sandbox that turns the call down.
bool WalkDecides(int error) noexcept {
  return error == EXDEV || error == ELOOP || error == EAGAIN || error == ENOSYS || error == EPERM ||
         error == EINVAL || error == E2BIG;
}

// The text of the link `name` in `dir_fd` ("" for the link `dir_fd` itself),
// or false with errno set.
bool ReadLink(int dir_fd, const char* name, std::string& target) {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlinkat(dir_fd, name, buffer, sizeof buffer);
  if (length < 0) return false;
  if (static_cast<std::size_t>(length) == sizeof buffer) {
    errno = ENAMETOOLONG;
    return false;
  }
  target.assign(buffer, static_cast<std::size_t>(length));
  return true;
}

// One request resolved a name at a time. Inside the root, the walk holds a
// descriptor for every directory it entered, so ".." returns to where it came
// from and never asks the file system for a parent. When it climbs above the
// root or meets an absolute path, it goes on by text alone, reading names and
// link texts but opening nothing, until it is back at the root's own path.
class Walk {
 public:
  Walk(int root_fd, int flags, mode_t mode) : root_fd_(root_fd), flags_(flags), mode_(mode) {}

  // The descriptor for `request`, or -1 with errno set.
  int Open(std::string_view request) {
    Push(request);
    if (!request.empty() && request.front() == '/' && !LeaveRootAt("/")) return -1;
    while (!pending_.empty()) {
      std::string name = std::move(pending_.back());
      pending_.pop_back();
      if (name.empty() || name == ".") continue;
      const bool ok = outside_ ? StepOutside(name) : StepInside(name);
      if (!ok) return -1;
      if (opened_.get() >= 0) return opened_.release();
    }
    if (outside_) return Fail(EXDEV);
    // The request ended on a directory already entered, or on "..".
    if (!StepFinal(".")) return -1;
    return opened_.release();
  }

 private:
  static int Fail(int error) noexcept {
    errno = error;
    return -1;
  }
  static bool Refuse(int error) noexcept {
    errno = error;
    return false;
  }

  int current() const noexcept { return entered_.empty() ? root_fd_ : entered_.back().fd.get(); }

  // Queues the names of `text` so that its first name is walked next. A
  // trailing '/' asks for a directory, as "/." does.
  void Push(std::string_view text) {
    std::vector<std::string_view> names;
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t slash = text.find('/', start);
      if (slash == std::string_view::npos) slash = text.size();
      names.push_back(text.substr(start, slash - start));
      start = slash + 1;
    }
    if (names.size() > 1 && names.back().empty()) names.back() = ".";
    for (auto name = names.rbegin(); name != names.rend(); ++name) pending_.emplace_back(*name);
  }

  bool CountHop() noexcept { return ++hops_ <= kMaxLinkHops || Refuse(ELOOP); }

  // Queues the text of a link met at the current place of the walk.
  bool Follow(const std::string& target) {
    if (!CountHop()) return false;
    Push(target);
    if (!target.empty() && target.front() == '/') return LeaveRootAt("/");
    return true;
  }

  bool StepInside(const std::string& name) {
    if (name == "..") {
      if (!current_is_directory()) return Refuse(ENOTDIR);
      if (!entered_.empty()) {
        entered_.pop_back();
        return true;
      }
      if (!KnowRootPath()) return false;
      if (root_path_ == "/") return true;  // ".." of "/" is "/"
      return LeaveRootAt(root_path_.substr(0, std::max<std::size_t>(root_path_.rfind('/'), 1)));
    }
    if (pending_.empty()) return StepFinal(name);

    // Mostly a directory: then one call tells all. A link or a file fails with
    // ENOTDIR and is looked at.
    UniqueFd directory(
        ::openat(current(), name.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0) {
      entered_.push_back({std::move(directory), true});
      return true;
    }
    if (errno != ENOTDIR) return false;
    UniqueFd fd(::openat(current(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return false;
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return false;
    if (S_ISLNK(status.st_mode)) {
      std::string target;
      return ReadLink(fd.get(), "", target) && Follow(target);
    }
    entered_.push_back({std::move(fd), S_ISDIR(status.st_mode)});
    return true;
  }

  bool current_is_directory() const noexcept {
    return entered_.empty() || entered_.back().is_directory;
  }

  // The last name of the request, or of the text of a link that ended it.
  bool StepFinal(const std::string& name) {
    const bool caller_no_follow = (flags_ & O_NOFOLLOW) != 0;
    const bool exclusive_create = (flags_ & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
    int flags = flags_ | O_NOFOLLOW;
    // A link never creates its target: through one, only what exists opens.
    if (through_final_link_) flags &= ~(O_CREAT | O_EXCL);
    UniqueFd fd(::openat(current(), name.c_str(), flags, mode_));
    if (fd.get() < 0) {
      const int error = errno;
      if (error == ENOENT || caller_no_follow || exclusive_create) return false;
      // O_NOFOLLOW refuses a link with ELOOP, or ENOTDIR under O_DIRECTORY.
      std::string target;
      if (!ReadLink(current(), name.c_str(), target)) return Refuse(error);
      through_final_link_ = true;
      return Follow(target);
    }
    if ((flags_ & O_PATH) != 0 && !caller_no_follow) {
      // O_PATH with O_NOFOLLOW opens a link itself rather than refusing it.
      struct stat status {};
      if (::fstat(fd.get(), &status) != 0) return false;
      if (S_ISLNK(status.st_mode)) {
        std::string target;
        if (!ReadLink(fd.get(), "", target)) return false;
        through_final_link_ = true;
        return Follow(target);
      }
    }
    opened_ = std::move(fd);
    return true;
  }

  // The root's path, read from the kernel's record of `root_fd`, and its
  // device and inode, which tell it when the walk comes back.
  bool KnowRootPath() {
    if (!root_path_.empty()) return true;
    struct stat status {};
    if (::fstat(root_fd_, &status) != 0) return false;
    if (!S_ISDIR(status.st_mode)) return Refuse(ENOTDIR);
    root_dev_ = status.st_dev;
    root_ino_ = status.st_ino;
    std::string path;
    if (!ReadLink(AT_FDCWD, ("/proc/self/fd/" + std::to_string(root_fd_)).c_str(), path) ||
        path.empty() || path.front() != '/') {
      return Refuse(EXDEV);  // without it there is no way back in
    }
    root_path_ = std::move(path);
    return true;
  }

  // Goes on by text from the absolute `path`.
  bool LeaveRootAt(std::string path) {
    if (!KnowRootPath()) return false;
    outside_ = true;
    outside_path_ = std::move(path);
    depth_ = Depth(outside_path_);
    existing_ = depth_;
    entered_.clear();
    return MaybeReenter();
  }

  static std::size_t Depth(const std::string& path) {
    std::size_t depth = 0;
    for (std::size_t i = 1; i < path.size(); ++i) {
      if (path[i - 1] == '/' && path[i] != '/') ++depth;
    }
    return depth;
  }

  // One name outside the root, taken the way IsSafePath takes it: links are
  // followed where they stand, a missing name is kept as written and a ".."
  // after it removes it.
  bool StepOutside(const std::string& name) {
    if (name == "..") {
      if (depth_ > 0) {
        const std::size_t slash = outside_path_.rfind('/');
        outside_path_.resize(std::max<std::size_t>(slash, 1));
        --depth_;
        existing_ = std::min(existing_, depth_);
      }
      return true;
    }
    std::string next = outside_path_ == "/" ? "/" + name : outside_path_ + "/" + name;
    if (existing_ == depth_) {
      struct stat status {};
      if (::lstat(next.c_str(), &status) != 0) {
        if (errno != ENOENT) return false;
        passed_missing_ = true;
      } else if (S_ISLNK(status.st_mode)) {
        std::string target;
        if (pending_.empty()) through_final_link_ = true;
        return ReadLink(AT_FDCWD, next.c_str(), target) && Follow(target);
      } else {
        ++existing_;
      }
    }
    outside_path_ = std::move(next);
    ++depth_;
    return MaybeReenter();
  }

  // Back inside once the text names the root itself, and the directory there
  // is the one `root_fd` holds.
  bool MaybeReenter() {
    if (outside_path_ != root_path_ || existing_ != depth_) return true;
    struct stat status {};
    if (::lstat(outside_path_.c_str(), &status) != 0) return false;
    if (status.st_dev != root_dev_ || status.st_ino != root_ino_) return true;
    // The system would have stopped at the missing name before it.
    if (passed_missing_) return Refuse(ENOENT);
    outside_ = false;
    return true;
  }

  struct Entered {
    UniqueFd fd;
    bool is_directory;
  };

  const int root_fd_;
  const int flags_;
  const mode_t mode_;
  dev_t root_dev_ = 0;
  ino_t root_ino_ = 0;
  std::vector<std::string> pending_;  // names still to walk, the next one last
  std::vector<Entered> entered_;      // what the walk entered below the root
  int hops_ = 0;
  bool through_final_link_ = false;
  UniqueFd opened_;

  std::string root_path_;  // read only once the walk leaves the root
  bool outside_ = false;
  std::string outside_path_;
  std::size_t depth_ = 0;        // names in outside_path_
  std::size_t existing_ = 0;     // leading names of outside_path_ that exist
  bool passed_missing_ = false;  // the system would stop there, whatever follows
};

}  // namespace

namespace {

// Refuses, with errno set, what no way of opening may take.
bool Admissible(const std::string& request) noexcept {
  if (request.find('\0') != std::string::npos) {
    errno = EINVAL;  // the system would read only the text before the NUL
    return false;
  }
  if (request.size() >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  return true;
}

int WalkInRoot(int root_fd, const std::string& request, int flags, mode_t mode) noexcept {
  try {
    return Walk(root_fd, flags, mode).Open(request);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return -1;
  }
}

int Result(int fd, std::error_code& ec) noexcept {
  if (fd < 0) {
    ec.assign(errno, std::generic_category());
  } else {
    ec.clear();
  }
  return fd;
}

}  // namespace

int OpenInRoot(int root_fd, const std::filesystem::path& requested, int flags, mode_t mode,
               std::error_code& ec) noexcept {
  const std::string& request = requested.native();
  if (!Admissible(request)) return Result(-1, ec);
  // O_CREAT without O_EXCL would let the kernel create a link's target.
  const bool kernel_may_decide = (flags & O_CREAT) == 0 || (flags & O_EXCL) != 0;
  if (kernel_may_decide && Openat2Available()) {
    const int fd = OpenBeneath(root_fd, request.empty() ? "." : request.c_str(), flags, mode);
    if (fd >= 0 || !WalkDecides(errno)) return Result(fd, ec);
  }
  return Result(WalkInRoot(root_fd, request, flags, mode), ec);
}

int OpenInRootByWalk(int root_fd, const std::filesystem::path& requested, int flags, mode_t mode,
                     std::error_code& ec) noexcept {
  const std::string& request = requested.native();
  if (!Admissible(request)) return Result(-1, ec);
  return Result(WalkInRoot(root_fd, request, flags, mode), ec);
}

int OpenInRoot(const std::filesystem::path& root, const std::filesystem::path& requested, int flags,
               mode_t mode, std::error_code& ec) noexcept {
  if (root.native().find('\0') != std::string::npos) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return -1;
  }
  const UniqueFd root_fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (root_fd.get() < 0) {
    ec.assign(errno, std::generic_category());
    return -1;
  }
  return OpenInRoot(root_fd.get(), requested, flags, mode, ec);
}

}  // namespace PathTraversal
