#include "shell_quote.h"

std::string QuoteForShell(std::string_view text) {
  // Inside single quotes every byte is literal except the single quote itself,
  // which closes the quoting: write it as '\'' (close, escaped quote, reopen).
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '\'';
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}
