// Times a command over several runs for scripts/bench.sh.
//
//   bench_timer [--runs N] [--prepare SHELL_COMMAND] [--dir DIR] [--stdout FILE]
//               [--status N] -- PROGRAM [ARGS...]
//
// Before every run, SHELL_COMMAND (if given) runs under bash, untimed; a
// failing preparation aborts. Each run executes PROGRAM directly (no shell in
// between, so its peak memory is its own) in DIR with standard output sent to
// FILE, and must end with exit status N (default 0). The wall time of each run
// is taken with the monotonic clock from just before fork to just after the
// wait.
//
// Prints one line to standard output: "MEDIAN MIN MAX PEAK_RSS_KIB RUNS",
// times in seconds. PEAK_RSS_KIB is the largest resident set the kernel saw
// for the program or any process it waited for (a reaped child's peak is
// folded into its parent's), over all runs. Every run's time goes to standard
// error. Exits 1 with a reason on standard error when anything fails.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <system_error>
#include <vector>

namespace {

struct Options {
  int runs = 5;
  std::string prepare;
  std::string dir;
  std::string stdout_file;
  int expected_status = 0;
  std::vector<char*> command;  // null-terminated for execvp
};

[[noreturn]] void Fail(const std::string& reason) {
  std::fprintf(stderr, "bench_timer: %s\n", reason.c_str());
  std::exit(1);
}

// The whole of `value` as a decimal integer; anything else fails.
int ParseInt(const std::string& option, const std::string& value) {
  int number = 0;
  const char* end = value.data() + value.size();
  const auto [stop, error] = std::from_chars(value.data(), end, number);
  if (error != std::errc() || stop != end)
    Fail(option + " needs a whole number, not '" + value + "'");
  return number;
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) Fail("option " + arg + " needs a value");
    const std::string value = argv[++i];
    if (arg == "--runs") {
      options.runs = ParseInt(arg, value);
    } else if (arg == "--prepare") {
      options.prepare = value;
    } else if (arg == "--dir") {
      options.dir = value;
    } else if (arg == "--stdout") {
      options.stdout_file = value;
    } else if (arg == "--status") {
      options.expected_status = ParseInt(arg, value);
    } else {
      Fail("unknown option " + arg);
    }
  }
  if (options.runs < 1) Fail("--runs must be at least 1");
  if (i >= argc) Fail("no command after --");
  for (; i < argc; ++i) options.command.push_back(argv[i]);
  options.command.push_back(nullptr);
  return options;
}

double Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Runs `shell_command` with bash and fails unless it exits with 0.
void Prepare(const std::string& shell_command) {
  const pid_t pid = fork();
  if (pid < 0) Fail(std::string("fork: ") + std::generic_category().message(errno));
  if (pid == 0) {
    execlp("bash", "bash", "-c", shell_command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    Fail("preparation failed: " + shell_command);
  }
}

// One timed run: its wall time in seconds; `peak_rss_kib` is raised to the
// run's peak resident set.
double TimedRun(const Options& options, long& peak_rss_kib) {
  const double start = Now();
  const pid_t pid = fork();
  if (pid < 0) Fail(std::string("fork: ") + std::generic_category().message(errno));
  if (pid == 0) {
    if (!options.dir.empty() && chdir(options.dir.c_str()) != 0) _exit(126);
    if (!options.stdout_file.empty()) {
      const int fd = open(options.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(126);
      close(fd);
    }
    execvp(options.command[0], options.command.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) < 0)
    Fail(std::string("wait4: ") + std::generic_category().message(errno));
  const double elapsed = Now() - start;
  if (!WIFEXITED(status)) Fail(std::string(options.command[0]) + " ended by a signal");
  if (WEXITSTATUS(status) != options.expected_status) {
    Fail(std::string(options.command[0]) + " exited with " + std::to_string(WEXITSTATUS(status)) +
         ", expected " + std::to_string(options.expected_status));
  }
  peak_rss_kib = std::max(peak_rss_kib, usage.ru_maxrss);
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  std::vector<double> times;
  long peak_rss_kib = 0;
  for (int run = 0; run < options.runs; ++run) {
    if (!options.prepare.empty()) Prepare(options.prepare);
    times.push_back(TimedRun(options, peak_rss_kib));
    std::fprintf(stderr, "  run %d: %.4f s\n", run + 1, times.back());
  }
  std::sort(times.begin(), times.end());
  const std::size_t n = times.size();
  const double median = n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
  std::printf("%.6f %.6f %.6f %ld %zu\n", median, times.front(), times.back(), peak_rss_kib, n);
  return 0;
}
