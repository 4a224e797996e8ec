#include "testsupport/unprivileged.h"

#include <grp.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

int RunAsNobody(const std::function<int()>& body) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(kNobodyId, kNobodyId, kNobodyId) != 0 ||
        setresuid(kNobodyId, kNobodyId, kNobodyId) != 0) {
      _exit(255);
    }
    // An exception must not unwind into the forked copy of the test runner,
    // which would go on running other tests as the unprivileged user.
    int result = 255;
    try {
      result = body() & 0xff;
    } catch (...) {
    }
    fflush(nullptr);
    _exit(result);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  int code = WEXITSTATUS(status);
  return code == 255 ? -1 : code;
}

}  // namespace testsupport
