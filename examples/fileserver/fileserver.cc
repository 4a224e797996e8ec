// fileserver: serves a directory over HTTP on the loopback interface, with
// every request checked by the core: the URL for traversal, the client against
// a ban list, the file opened inside the root, a random request id, and one
// JSON log line per request. The HTTP layer is Beast's parser on asio's event
// loop, run by a small fixed pool of threads (listener.h, http_connection.h).

#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <kavowsc/crypto/RandomNumberGenerator.h>
#include <boost/asio/io_context.hpp>

#include "ban_list.h"
#include "core_timer.h"
#include "http_connection.h"
#include "http_limits.h"
#include "listener.h"
#include "request_log.h"
#include "served_root.h"

namespace {

constexpr const char* kUsage =
    "usage: fileserver --root DIR [--port N] [--ban-list FILE] [--log FILE]\n"
    "                  [--read-timeout SECONDS]\n"
    "\n"
    "Serves the files below DIR over HTTP on 127.0.0.1 only.\n"
    "  --root DIR        the directory to serve\n"
    "  --port N          the port to listen on; 0 (the default) takes any free one\n"
    "  --ban-list FILE   clients refused with 403: one \"<address> <lapse>\" per line,\n"
    "                    <lapse> in seconds since the epoch; reread on SIGHUP\n"
    "  --log FILE        append the request log (one JSON object per line) to FILE\n"
    "                    instead of standard output\n"
    "  --read-timeout SECONDS\n"
    "                    the time a client has to send a request's head, and the\n"
    "                    time a kept-alive connection may stay idle (default 15)\n"
    "  --help            show this text\n"
    "\n"
    "Prints \"listening on 127.0.0.1:PORT\" once it accepts connections, and stops\n"
    "on SIGINT or SIGTERM.\n";

struct Options {
  std::string root;
  int port = 0;
  std::string ban_list;
  std::string log;
  int read_timeout_seconds = static_cast<int>(kDefaultReadTimeout.count());
};

// Reads the command line into `options`; false with the reason in `err`.
bool ParseOptions(int argc, char** argv, Options& options, bool& help, std::string* err) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (name == "--help" || name == "-h") {
      help = true;
      return true;
    }
    if (name != "--root" && name != "--port" && name != "--ban-list" && name != "--log" &&
        name != "--read-timeout") {
      *err = fmt::format("unknown option {}", name);
      return false;
    }
    if (i + 1 == argc) {
      *err = fmt::format("{} needs a value", name);
      return false;
    }
    const std::string value = argv[++i];
    if (name == "--root") {
      options.root = value;
    } else if (name == "--ban-list") {
      options.ban_list = value;
    } else if (name == "--log") {
      options.log = value;
    } else if (name == "--read-timeout") {
      std::size_t end = 0;
      int seconds = 0;
      try {
        seconds = std::stoi(value, &end);
      } catch (const std::exception&) {
        end = 0;
      }
      if (end != value.size() || seconds < 1 || seconds > 3600) {
        *err = fmt::format("--read-timeout {}: not a number of seconds (1 to 3600)", value);
        return false;
      }
      options.read_timeout_seconds = seconds;
    } else {
      std::size_t end = 0;
      int port = -1;
      try {
        port = std::stoi(value, &end);
      } catch (const std::exception&) {
        end = 0;
      }
      if (end != value.size() || port < 0 || port > 65535) {
        *err = fmt::format("--port {}: not a port number (0 to 65535)", value);
        return false;
      }
      options.port = port;
    }
  }
  if (options.root.empty()) {
    *err = "--root is required";
    return false;
  }
  return true;
}

// Loads the ban list, reporting skipped lines on standard error.
bool LoadBans(BanList& bans, const std::string& file) {
  std::vector<std::string> warnings;
  std::string err;
  const bool loaded = bans.Load(file, warnings, &err);
  for (const std::string& warning : warnings) fmt::print(stderr, "fileserver: {}\n", warning);
  if (!loaded) fmt::print(stderr, "fileserver: {}\n", err);
  return loaded;
}

// Lets the process hold a descriptor for every connection it may keep open.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// The event loop's threads: one per processor, at most 4. Connections never
// hold a thread while they wait, so this many serve any number of them.
unsigned LoopThreads() { return std::clamp(std::thread::hardware_concurrency(), 1U, 4U); }

int Run(int argc, char** argv) {
  Options options;
  bool help = false;
  std::string err;
  if (!ParseOptions(argc, argv, options, help, &err)) {
    fmt::print(stderr, "fileserver: {}\n{}", err, kUsage);
    return 2;
  }
  if (help) {
    fmt::print("{}", kUsage);
    return 0;
  }

  ServedRoot root;
  RequestLog log;
  BanList bans;
  if (!root.Open(options.root, &err) || (!options.log.empty() && !log.Open(options.log, &err))) {
    fmt::print(stderr, "fileserver: {}\n", err);
    return 1;
  }
  if (!options.ban_list.empty() && !LoadBans(bans, options.ban_list)) return 1;
  RaiseDescriptorLimit();

  // The signals are taken by one thread of their own, so that a reload runs
  // outside any signal handler and outside the event loop; every other thread
  // inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  CoreTimer timer;
  ServerState state{root, bans, log, timer, std::chrono::seconds(options.read_timeout_seconds)};
  // Declared after the state: the connections that the loop still holds at
  // the end refer to it.
  boost::asio::io_context context;
  Listener listener(context, state);
  if (!listener.Listen(options.port, &err)) {
    fmt::print(stderr, "fileserver: {}\n", err);
    return 1;
  }

  std::thread signal_thread([&] {
    for (;;) {
      int signal = 0;
      if (sigwait(&signals, &signal) != 0) continue;
      if (signal == SIGHUP) {
        if (!options.ban_list.empty() && LoadBans(bans, options.ban_list)) {
          fmt::print(stderr, "fileserver: reloaded {} ({} entries)\n", options.ban_list,
                     bans.size());
        }
        continue;
      }
      context.stop();
      return;
    }
  });

  // The random source sets itself up on first use: that is paid here, not by
  // the first client.
  RandomNumberGenerator::SecureRandomHex(8);
  listener.Start();
  fmt::print("listening on 127.0.0.1:{}\n", listener.port());
  std::fflush(stdout);
  std::vector<std::thread> loop;
  for (unsigned i = 1; i < LoopThreads(); ++i) loop.emplace_back([&] { context.run(); });
  context.run();
  for (std::thread& thread : loop) thread.join();
  signal_thread.join();

  const std::uint64_t count = state.handled.load();
  fmt::print(
      stderr,
      "fileserver: handled {} requests; the core's work took {} ns of processor time per request\n",
      count, count == 0 ? 0 : timer.nanoseconds() / count);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // What can throw here is the setting up (threads, the event loop's
  // descriptors): a reason on standard error, not an abort.
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fileserver: %s\n", e.what());
    return 1;
  }
}
