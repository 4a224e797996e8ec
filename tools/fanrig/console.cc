#include "console.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace {

bool ReadColourSetting() {
  const char* no_colour = ::getenv("NO_COLOR");
  return no_colour == nullptr || no_colour[0] == '\0';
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

}  // namespace

bool ColourEnabled() {
  static const bool enabled = ReadColourSetting();
  return enabled;
}

std::string ConsoleFormat(std::string_view format) {
  if (ColourEnabled()) return std::string(format);
  return WithoutColourSequences(format);
}

void ConsoleFlush() { fflush(stdout); }

void ConsoleReason(std::string_view reason) {
  fflush(stdout);
  fmt::print(stderr, "fanrig: {}\n", reason);
}
