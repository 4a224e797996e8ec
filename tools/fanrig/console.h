#pragma once

#include <fmt/core.h>

#include <cstdint>
#include <string>
#include <string_view>

// Everything fanrig shows passes through here, so that the colour decision is
// made once for the whole program. Colour is off when the environment variable
// NO_COLOR is set and not empty; the carriage returns, tabs and the live line
// stay either way.

// True unless NO_COLOR is set and not empty, or SetColourChoice() turned
// colour off. NO_COLOR is read on first use and kept.
bool ColourEnabled();

// How the command line asks for colour: always (the default, as NO_COLOR
// allows), only when standard output is a terminal, or never. NO_COLOR set and
// not empty turns colour off whatever is asked. Called before anything is shown.
enum class ColourChoice { kAlways, kAuto, kNever };
void SetColourChoice(ColourChoice choice);

// The decision for a choice, a NO_COLOR value (nullptr when the variable is
// not set) and whether standard output is a terminal.
bool ColourWanted(ColourChoice choice, const char* no_color_value, bool terminal);

// Whether the lines drawn over and over in place (bars, the build's phase
// line, the live area of several dependents) are shown; on unless turned off
// (--no-progress) before anything is shown. Without them only the lines that
// end each step are written.
bool ProgressShown();
void SetProgressShown(bool shown);

// The decision for a NO_COLOR value (nullptr when the variable is not set):
// colour unless the value is set and not empty.
bool ColourWanted(const char* no_color_value);

// `text` without its colour sequences: ESC "[" followed by digits and ";" and
// ending in "m". Everything else, including other escape sequences, stays.
std::string WithoutColourSequences(std::string_view text);

// `format` without its colour sequences (ESC "[" digits and ";" "m") when colour
// is off; `format` itself when it is on. Text inserted into "{}" placeholders is
// never changed here.
std::string ConsoleFormat(std::string_view format);

// Where a thread's console output goes instead of standard output and
// standard error: the block of one dependent while several run at once.
class ConsoleSink {
 public:
  virtual ~ConsoleSink() = default;
  // One print's whole text, as ConsolePrint formatted it.
  virtual void Print(std::string_view text) = 0;
  // A piece of text written as it is (ConsoleWrite).
  virtual void Write(std::string_view text) = 0;
  // A reason for standard error (ConsoleReason).
  virtual void Reason(std::string_view reason) = 0;
  // The step the dependent is in now (ConsolePhase).
  virtual void Phase(std::string_view phase) = 0;
};

// The calling thread's sink, or nullptr when it writes to the standard streams.
ConsoleSink* CurrentConsoleSink();

// Sends the calling thread's console output to `sink` while it lives.
class ScopedConsoleSink {
 public:
  explicit ScopedConsoleSink(ConsoleSink* sink);
  ~ScopedConsoleSink();
  ScopedConsoleSink(const ScopedConsoleSink&) = delete;
  ScopedConsoleSink& operator=(const ScopedConsoleSink&) = delete;

 private:
  ConsoleSink* previous_;
};

// Formats with positional "{}" placeholders and writes to standard output (or
// the thread's sink). The colour sequences written in `format` are dropped
// when colour is off.
template <typename... Args>
void ConsolePrint(fmt::format_string<Args...> format, Args&&... args) {
  const fmt::string_view text = format;
  const std::string formatted = ConsoleFormat(std::string_view(text.data(), text.size()));
  if (ConsoleSink* sink = CurrentConsoleSink()) {
    sink->Print(fmt::vformat(formatted, fmt::make_format_args(args...)));
    return;
  }
  fmt::vprint(stdout, formatted, fmt::make_format_args(args...));
}

// True when standard output is a terminal. Decided on first use and kept.
bool ConsoleIsTerminal();

// Called before a live line is drawn in place, with the cursor at the start of
// the line (after "\r" or "\n"). Returns the terminal's width in cells, which
// the line must not exceed, or 0 when standard output is not a terminal or
// its width is unknown: then the line is drawn at its full width and nothing
// else is written.
// The width is read on the first call and again on the first call after the
// terminal has been resized (SIGWINCH; its handler only notes the resize and
// is installed with SA_RESTART, so that the program's system calls resume as
// before). When the width has changed, "\r\033[J" is written first: a
// terminal that rewraps its lines on a resize may have split the live line on
// screen into several, and everything from the start of that line down is
// left of it, except on a thread whose output goes to a sink (the sink's owner
// draws the live area and clears its own lines). Safe to call from several
// threads at once.
int ConsoleBeginLiveLine();

// Writes `text` as it is to standard output (or the thread's sink).
void ConsoleWrite(std::string_view text);

// Writes `size` bytes of the file `fd` from `offset` on as ConsoleWrite would
// write them, but passed to standard output by the kernel (see SendFileRange),
// after what was written before. Returns how many bytes it wrote: fewer (down
// to none) when standard output does not take them that way or a thread's
// sink is in use; the caller writes the rest with ConsoleWrite.
std::uint64_t ConsoleSendFile(int fd, std::uint64_t offset, std::uint64_t size);

// Flushes standard output, for the live line that is rewritten in place.
// Nothing to do for a thread with a sink.
void ConsoleFlush();

// Writes "fanrig: <reason>\n" to standard error, after flushing standard output
// so that the reason follows the red line it explains on a shared terminal. A
// thread with a sink hands the reason to it.
void ConsoleReason(std::string_view reason);

// Names the step the calling thread's dependent is in ("copying headers"),
// for a live display of several dependents; nothing without a sink.
void ConsolePhase(std::string_view phase);
