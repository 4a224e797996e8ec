#include "console.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>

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

bool ColourEnabled() {
  // getenv races only with a change of the environment, and fanrig makes none.
  static const bool enabled = ColourWanted(::getenv("NO_COLOR"));  // NOLINT(concurrency-mt-unsafe)
  return enabled;
}

std::string ConsoleFormat(std::string_view format) {
  if (ColourEnabled()) return std::string(format);
  return WithoutColourSequences(format);
}

namespace {

thread_local ConsoleSink* current_sink = nullptr;

}  // namespace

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
