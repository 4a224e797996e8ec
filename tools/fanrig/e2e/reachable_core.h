#pragma once

#include <errno.h>
#include <sys/mount.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "e2e_fixture.h"
#include "testsupport/run_command.h"
#include "testsupport/unprivileged.h"

namespace fanrig_e2e {

// The fixture core and binary as runs as the ordinary user reach them. The
// build tree may lie below a directory closed to other users (a checkout in a
// private temporary directory); then the core root is bound at a directory
// open to all and the binary copied beside it, so that those runs still find
// the core and meet only the permissions the test sets. Every run of a test,
// root's too, goes through the same place (see Arguments), so that all of
// them name the core's files alike.
class ReachableCore {
 public:
  // `where`: an empty directory open to all, for the bound core and the binary.
  explicit ReachableCore(const fs::path& where) {
    std::error_code ec;
    fs::create_directories(kCoreRoot, ec);
    if (testsupport::RunCommand(testsupport::kAsNobody + "test -x " + Quoted(kFixtureBinary) +
                                " -a -x " + Quoted(kCoreRoot))
            .exit_code == 0) {
      return;
    }
    binary_ = where / "fanrig";
    root_ = where / "core";
    fs::create_directories(root_, ec);
    fs::copy_file(kFixtureBinary, binary_, ec);
    fs::permissions(binary_, fs::perms(0755), ec);
    if (::mount(kCoreRoot.c_str(), root_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      reason_ = "cannot bind the fixture core where the ordinary user reaches it: " +
                std::error_code(errno, std::system_category()).message();
      return;
    }
    bound_ = true;
  }
  ~ReachableCore() {
    if (bound_) ::umount2(root_.c_str(), MNT_DETACH);
  }
  ReachableCore(const ReachableCore&) = delete;
  ReachableCore& operator=(const ReachableCore&) = delete;

  // Empty when the ordinary user reaches the core; otherwise why not.
  const std::string& reason() const { return reason_; }
  const fs::path& binary() const { return binary_; }
  const fs::path& root() const { return root_; }
  // `arguments` for a run that takes the core from root().
  std::string Arguments(const std::string& arguments) const {
    return "--core " + Quoted(root_) + " " + arguments;
  }

 private:
  fs::path binary_ = kFixtureBinary;
  fs::path root_ = kCoreRoot;
  bool bound_ = false;
  std::string reason_;
};

}  // namespace fanrig_e2e
