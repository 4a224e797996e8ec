// fileserver: serves a directory over HTTP on the loopback interface, with
// every request checked by the core: the URL for traversal, the client against
// a ban list, the file opened inside the root, a random request id, and one
// JSON log line per request.

#include <httplib.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <kavowsc/crypto/RandomNumberGenerator.h>
#include <kavowsc/web/PathTraversal.h>

#include "ban_list.h"
#include "request_log.h"
#include "served_root.h"

namespace {

constexpr const char* kUsage =
    "usage: fileserver --root DIR [--port N] [--ban-list FILE] [--log FILE]\n"
    "\n"
    "Serves the files below DIR over HTTP on 127.0.0.1 only.\n"
    "  --root DIR        the directory to serve\n"
    "  --port N          the port to listen on; 0 (the default) takes any free one\n"
    "  --ban-list FILE   clients refused with 403: one \"<address> <lapse>\" per line,\n"
    "                    <lapse> in seconds since the epoch; reread on SIGHUP\n"
    "  --log FILE        append the request log (one JSON object per line) to FILE\n"
    "                    instead of standard output\n"
    "  --help            show this text\n"
    "\n"
    "Prints \"listening on 127.0.0.1:PORT\" once it accepts connections, and stops\n"
    "on SIGINT or SIGTERM.\n";

// Enough workers for every connection of a load test to have its own: the
// library gives a kept-alive connection one worker for its whole life.
constexpr std::size_t kWorkers = 96;
constexpr std::size_t kKeepAliveRequests = 1000;
constexpr std::size_t kReadChunk = std::size_t{64} * 1024;
constexpr std::size_t kRequestIdBytes = 8;

struct Options {
  std::string root;
  int port = 0;
  std::string ban_list;
  std::string log;
};

// Reads the command line into `options`; false with the reason in `err`.
bool ParseOptions(int argc, char** argv, Options& options, bool& help, std::string* err) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (name == "--help" || name == "-h") {
      help = true;
      return true;
    }
    if (name != "--root" && name != "--port" && name != "--ban-list" && name != "--log") {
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

// The library listens with a backlog of 5, which makes a burst of new
// connections wait for the client's SYN retries; listening again on the bound
// socket raises it.
class LoopbackServer : public httplib::Server {
 public:
  bool WidenBacklog() { return ::listen(svr_sock_, SOMAXCONN) == 0; }
};

// Loads the ban list, reporting skipped lines on standard error.
bool LoadBans(BanList& bans, const std::string& file) {
  std::vector<std::string> warnings;
  std::string err;
  const bool loaded = bans.Load(file, warnings, &err);
  for (const std::string& warning : warnings) fmt::print(stderr, "fileserver: {}\n", warning);
  if (!loaded) fmt::print(stderr, "fileserver: {}\n", err);
  return loaded;
}

// The raw request path: the request target as sent, without its query.
std::string_view RawPath(const std::string& target) {
  return std::string_view(target).substr(0, target.find('?'));
}

// Processor time spent in the core's work (URL check, ban lookup, open,
// request id, log line), summed over all requests. The time of the calling
// thread is read, so time spent waiting for the processor is not counted.
class CoreTimer {
 public:
  static std::uint64_t Now() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000U +
           static_cast<std::uint64_t>(now.tv_nsec);
  }
  void Add(std::uint64_t since) {
    nanoseconds_.fetch_add(Now() - since, std::memory_order_relaxed);
  }
  std::uint64_t nanoseconds() const { return nanoseconds_.load(); }

 private:
  std::atomic<std::uint64_t> nanoseconds_{0};
};

// Answers `req`: refuses a banned client before anything else, then serves
// what the path names below the root.
void Answer(const httplib::Request& req, httplib::Response& res, const ServedRoot& root,
            BanList& bans, CoreTimer& timer) {
  const std::uint64_t started = CoreTimer::Now();
  res.set_header("X-Request-Id", RandomNumberGenerator::SecureRandomHex(kRequestIdBytes));
  Reply reply;
  if (bans.IsBanned(req.remote_addr)) {
    reply = Refusal(403, "Forbidden: this client is banned");
  } else if (req.method != "GET" && req.method != "HEAD") {
    reply = Refusal(405, "Method Not Allowed");
    res.set_header("Allow", "GET, HEAD");
  } else {
    reply = root.Resolve(RawPath(req.target));
  }
  timer.Add(started);

  res.status = reply.status;
  if (reply.status != 200) {
    res.set_content(reply.body, reply.content_type);
    return;
  }
  // The body comes from the descriptor the resolution opened.
  res.set_content_provider(
      reply.size, reply.content_type,
      [file = reply.file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        std::vector<char> buffer(std::min(length, kReadChunk));
        for (;;) {
          const ssize_t n =
              ::pread(file->get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
          if (n < 0 && errno == EINTR) continue;
          // A file that shrank meanwhile ends the connection: the promised
          // length cannot be kept.
          return n > 0 && sink.write(buffer.data(), static_cast<std::size_t>(n));
        }
      });
}

// Logs the answer to `req`, as it was sent.
void Log(const httplib::Request& req, const httplib::Response& res, RequestLog& log,
         CoreTimer& timer) {
  const std::uint64_t started = CoreTimer::Now();
  RequestRecord record;
  record.client = req.remote_addr;
  record.method = req.method;
  record.path = RawPath(req.target);
  record.decoded = PathTraversal::UrlDecode(record.path);
  record.status = res.status;
  if (req.method != "HEAD") record.bytes = res.body.empty() ? res.content_length_ : res.body.size();
  record.request_id = res.get_header_value("X-Request-Id");
  const std::string line = log.Format(record);
  timer.Add(started);
  std::string err;
  if (!log.Write(line, &err)) fmt::print(stderr, "fileserver: cannot write the log: {}\n", err);
}

}  // namespace

int main(int argc, char** argv) {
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

  // The signals are taken by one thread of their own, so that a reload runs
  // outside any signal handler; every other thread inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  // SIGUSR2 only wakes the signal thread when the server stopped on its own.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR2}) sigaddset(&signals, signal);
  std::atomic<bool> stopped{false};
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  LoopbackServer server;
  CoreTimer timer;
  std::atomic<std::uint64_t> handled{0};
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  server.set_keep_alive_max_count(kKeepAliveRequests);
  // The headers and the body go out in separate writes: without this, the
  // body waits for the client's delayed acknowledgement.
  server.set_tcp_nodelay(true);
  // Every request, whatever its path, is answered here: the library's router
  // sees none.
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    handled.fetch_add(1, std::memory_order_relaxed);
    Answer(req, res, root, bans, timer);
    return httplib::Server::HandlerResponse::Handled;
  });
  server.set_logger([&](const httplib::Request& req, const httplib::Response& res) {
    Log(req, res, log, timer);
  });

  const int port = options.port == 0
                       ? server.bind_to_any_port("127.0.0.1")
                       : (server.bind_to_port("127.0.0.1", options.port) ? options.port : -1);
  if (port < 0) {
    fmt::print(stderr, "fileserver: cannot listen on 127.0.0.1:{}\n", options.port);
    return 1;
  }
  if (!server.WidenBacklog()) {
    fmt::print(stderr, "fileserver: cannot listen on 127.0.0.1:{}\n", port);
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
      if (signal == SIGUSR2 && !stopped.load()) continue;
      server.stop();
      return;
    }
  });

  // The random source sets itself up on first use: that is paid here, not by
  // the first client.
  RandomNumberGenerator::SecureRandomHex(kRequestIdBytes);
  fmt::print("listening on 127.0.0.1:{}\n", port);
  std::fflush(stdout);
  const bool listened = server.listen_after_bind();
  // A stop that did not come from a signal still has to end the signal thread.
  stopped.store(true);
  pthread_kill(signal_thread.native_handle(), SIGUSR2);
  signal_thread.join();

  const std::uint64_t count = handled.load();
  fmt::print(
      stderr,
      "fileserver: handled {} requests; the core's work took {} ns of processor time per request\n",
      count, count == 0 ? 0 : timer.nanoseconds() / count);
  return listened ? 0 : 1;
}
