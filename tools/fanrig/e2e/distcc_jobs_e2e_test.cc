// Dependents whose own builds reach past fanrig: `fanrig -j 2` over two
// dependents whose rebuild compiles through a compiler cache and distcc, with
// a distccd of its own on the loopback address, run as the unprivileged user.
// Nothing here talks to any address outside 127.0.0.0/8.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include "e2e_fixture.h"
#include "testsupport/file_util.h"
#include "testsupport/run_command.h"
#include "testsupport/temp_dir.h"
#include "testsupport/unprivileged.h"

namespace {

using namespace fanrig_e2e;
using testsupport::ReadFile;
using testsupport::WriteFile;

// A TCP port on 127.0.0.1 that nothing listens on now.
int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

int Occurrences(const std::string& text, const std::string& what) {
  int count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

// The rebuild script of the README: CMake with the compiler cache in front,
// which hands every compile it cannot answer to distcc.
const std::string kRebuildScript =
    "set -e\n"
    "cmake -S .. -B . -G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null\n"
    "cmake --build .\n";

class DistccJobsTest : public FixtureCoreTest {
 protected:
  void SetUp() override {
    FixtureCoreTest::SetUp();
    if (HasFatalFailure()) return;
    if (testsupport::RunCommand("command -v distccd distcc ccache >/dev/null").exit_code != 0) {
      GTEST_SKIP() << "distccd, distcc or ccache is not installed (scripts/install-deps.sh)";
    }
    WriteStandardCore();
    // The daemon, as the unprivileged user, writes its log here.
    ASSERT_EQ(chmod(daemon_dir_.path().c_str(), 01777), 0);
    port_ = FreeLoopbackPort();
    ASSERT_GT(port_, 0);
    log_ = daemon_dir_ / "distccd.log";
    const testsupport::CommandResult started =
        testsupport::RunCommand(testsupport::kAsNobody +
                                "distccd --daemon --no-detach --allow 127.0.0.1 --listen "
                                "127.0.0.1 --port " +
                                std::to_string(port_) + " --jobs 2 --log-level info --log-file " +
                                Quoted(log_) + " >/dev/null 2>&1 </dev/null & echo $!");
    ASSERT_EQ(started.exit_code, 0);
    daemon_ = std::stoi(started.output);
    ASSERT_TRUE(WaitFor([this] { return Log().find("listening on") != std::string::npos; }, 10))
        << Log();
  }

  void TearDown() override {
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      EXPECT_TRUE(WaitFor([this] { return kill(daemon_, 0) == -1 && errno == ESRCH; }, 10));
    }
    FixtureCoreTest::TearDown();
  }

  // The daemon's log so far.
  std::string Log() const {
    std::error_code ec;
    return fs::exists(log_, ec) ? ReadFile(log_) : "";
  }

  // A project with two sources that builds program `name`.
  fs::path Project(const std::string& name) {
    fs::path project = work_ / name;
    WriteFile(project / "CMakeLists.txt", "cmake_minimum_required(VERSION 3.16)\nproject(" + name +
                                              " CXX)\nadd_executable(" + name + " " + name +
                                              "_main.cc " + name + "_part.cc)\n");
    WriteFile(project / (name + "_main.cc"),
              "#include <cstdio>\nconst char* Part();\nint main() { std::printf(\"%s\\n\", "
              "Part()); }\n");
    WriteFile(project / (name + "_part.cc"),
              "const char* Part() { return \"" + name + " built through distcc\"; }\n");
    WriteFile(project / "build/rebuild.sh", kRebuildScript);
    return project;
  }

  testsupport::TempDir daemon_dir_;
  fs::path log_;
  int port_ = -1;
  pid_t daemon_ = -1;
};

TEST_F(DistccJobsTest, TwoDependentsCompileThroughALocalDistccdSideBySide) {
  Project("alpha");
  Project("beta");
  WriteConfig({{"alpha", "alpha"}, {"beta", "beta"}});
  fs::create_directory(work_ / "distcc");

  // Only the daemon compiles: without it the compile fails rather than
  // quietly running here, and the compiler cache starts empty.
  const std::string environment =
      "env DISTCC_HOSTS=127.0.0.1:" + std::to_string(port_) +
      "/2 DISTCC_FALLBACK=0 DISTCC_SKIP_LOCAL_RETRY=1 DISTCC_DIR=" + Quoted(work_ / "distcc") +
      " CCACHE_DIR=" + Quoted(work_ / "ccache") + " CCACHE_PREFIX=distcc ";
  const RunOutput run = RunFanrig(work_.path(), work_ / "stderr", "-j 2 --exit-code", environment);
  EXPECT_EQ(run.exit_code, 0) << run.out << ReadFile(work_ / "stderr");
  EXPECT_NE(run.out.find(Summary(2, 0, 2, 0)), std::string::npos) << run.out;

  const std::string log = Log();
  for (const char* source : {"alpha_main.cc", "alpha_part.cc", "beta_main.cc", "beta_part.cc"}) {
    EXPECT_EQ(Occurrences(log, std::string(source) + " on localhost completed ok"), 1)
        << source << "\n"
        << log;
  }
  EXPECT_EQ(Occurrences(log, "COMPILE_OK"), 4) << log;
  for (const char* name : {"alpha", "beta"}) {
    const testsupport::CommandResult program =
        testsupport::RunCommand(Quoted(work_ / name / "build" / name));
    EXPECT_EQ(program.exit_code, 0);
    EXPECT_EQ(program.output, std::string(name) + " built through distcc\n");
  }
}

}  // namespace
