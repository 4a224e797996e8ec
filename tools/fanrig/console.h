#pragma once

#include <fmt/core.h>

#include <string>
#include <string_view>

// Everything fanrig shows passes through here, so that the colour decision is
// made once for the whole program. Colour is off when the environment variable
// NO_COLOR is set and not empty; the carriage returns, tabs and the live line
// stay either way.

// True unless NO_COLOR is set and not empty. Read on first use and kept.
bool ColourEnabled();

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

// Formats with positional "{}" placeholders and writes to standard output. The
// colour sequences written in `format` are dropped when colour is off.
template <typename... Args>
void ConsolePrint(fmt::format_string<Args...> format, Args&&... args) {
  const fmt::string_view text = format;
  fmt::vprint(stdout, ConsoleFormat(std::string_view(text.data(), text.size())),
              fmt::make_format_args(args...));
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
// left of it.
int ConsoleBeginLiveLine();

// Flushes standard output, for the live line that is rewritten in place.
void ConsoleFlush();

// Writes "fanrig: <reason>\n" to standard error, after flushing standard output
// so that the reason follows the red line it explains on a shared terminal.
void ConsoleReason(std::string_view reason);
