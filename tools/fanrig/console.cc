#include "console.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <string>

#include "file_send.h"

namespace {

// Set by the SIGWINCH handler, cleared when the width is read again. Lock-free,
// so that the handler may set it and any thread of a run may read it.
std::atomic<int> terminal_resized{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void NoteTerminalResize(int /*signal*/) { terminal_resized.store(1); }

// The width of the terminal on standard output; 0 when it is unknown.
int TerminalColumns() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void WatchTerminalResizes() {
  struct sigaction action {};
  action.sa_handler = NoteTerminalResize;
  sigemptyset(&action.sa_mask);
  // A read, write or wait that the signal interrupts resumes by itself. poll
  // and nanosleep never resume: where they are used, an early return is
  // retried or harmless.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGWINCH, &action, nullptr);
}

}  // namespace

bool ColourWanted(const char* no_color_value) {
  return no_color_value == nullptr || no_color_value[0] == '\0';
}

std::string WithoutColourSequences(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\033' && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == ';')) {
        ++end;
      }
      if (end < text.size() && text[end] == 'm') {
        i = end + 1;
        continue;
      }
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

namespace {

std::atomic<ColourChoice> colour_choice{ColourChoice::kAlways};
std::atomic<bool> progress_shown{true};

}  // namespace

bool ColourWanted(ColourChoice choice, const char* no_color_value, bool terminal) {
  if (!ColourWanted(no_color_value)) return false;
  switch (choice) {
    case ColourChoice::kAlways:
      return true;
    case ColourChoice::kAuto:
      return terminal;
    case ColourChoice::kNever:
      return false;
  }
  return true;
}

void SetColourChoice(ColourChoice choice) { colour_choice = choice; }

bool ColourEnabled() {
  // getenv races only with a change of the environment, and fanrig makes none.
  static const bool no_color_allows =
      ColourWanted(::getenv("NO_COLOR"));  // NOLINT(concurrency-mt-unsafe)
  return no_color_allows && ColourWanted(colour_choice.load(), nullptr, ConsoleIsTerminal());
}

bool ProgressShown() { return progress_shown; }

void SetProgressShown(bool shown) { progress_shown = shown; }

std::string ConsoleFormat(std::string_view format) {
  if (ColourEnabled()) return std::string(format);
  return WithoutColourSequences(format);
}

namespace {

thread_local ConsoleSink* current_sink = nullptr;

}  // namespace

bool ConsoleIsTerminal() {
  static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  return terminal;
}

int ConsoleBeginLiveLine() {
  if (!ConsoleIsTerminal()) return 0;
  // The handler comes first, so that a resize while the width is read is not
  // missed. Several dependents' threads may draw lines at once.
  static std::atomic<int> columns{[] {
    WatchTerminalResizes();
    return TerminalColumns();
  }()};
  if (terminal_resized.exchange(0) != 0) {
    const int now = TerminalColumns();
    // A dependent's output that goes to its block is not on the screen: the
    // live area below the blocks clears its own lines.
    if (columns.exchange(now) != now && current_sink == nullptr) fputs("\r\033[J", stdout);
  }
  return columns.load();
}

ConsoleSink* CurrentConsoleSink() { return current_sink; }

ScopedConsoleSink::ScopedConsoleSink(ConsoleSink* sink) : previous_(current_sink) {
  current_sink = sink;
}

ScopedConsoleSink::~ScopedConsoleSink() { current_sink = previous_; }

void ConsoleWrite(std::string_view text) {
  if (current_sink != nullptr) {
    current_sink->Write(text);
    return;
  }
  fwrite(text.data(), 1, text.size(), stdout);
}

std::uint64_t ConsoleSendFile(int fd, std::uint64_t offset, std::uint64_t size) {
  if (current_sink != nullptr) return 0;
  // What stdio holds goes first, so that the order stays.
  if (fflush(stdout) != 0) return 0;
  return SendFileRange(fd, offset, size, STDOUT_FILENO);
}

void ConsoleFlush() {
  if (current_sink == nullptr) fflush(stdout);
}

void ConsolePhase(std::string_view phase) {
  if (current_sink != nullptr) current_sink->Phase(phase);
}

void ConsoleReason(std::string_view reason) {
  if (current_sink != nullptr) {
    current_sink->Reason(reason);
    return;
  }
  fflush(stdout);
  fmt::print(stderr, "fanrig: {}\n", reason);
}
