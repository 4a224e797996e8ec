#include "live_line.h"

#include <fmt/core.h>

#include <algorithm>
#include <cstddef>

namespace {

constexpr int kWidestBar = 20;
constexpr int kNarrowestBar = 5;

// The characters of UTF-8 `text` (bytes that do not continue a character).
int Cells(std::string_view text) {
  return static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// The first `cells` characters of `text`.
std::string_view FirstCells(std::string_view text, int cells) {
  std::size_t end = 0;
  for (int taken = 0; end < text.size(); ++taken) {
    std::size_t next = end + 1;
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    if (taken == cells) break;
    end = next;
  }
  return text.substr(0, end);
}

}  // namespace

std::string FitLiveLine(std::string_view text, int percent, int width) {
  if (width <= 0) return "";
  const int text_cells = Cells(text);
  if (percent >= 0) {
    const int shown = std::min(percent, 100);
    const std::string number = fmt::format(" {}%", shown);
    // " [" + bar + "]" + number after the text.
    const int room = width - text_cells - 3 - static_cast<int>(number.size());
    const int bar = std::min(room, kWidestBar);
    if (bar >= kNarrowestBar) {
      const int filled = bar * shown / 100;
      return fmt::format("{} [{}{}]{}", text, std::string(static_cast<std::size_t>(filled), '='),
                         std::string(static_cast<std::size_t>(bar - filled), ' '), number);
    }
  }
  if (text_cells <= width) return std::string(text);
  return std::string(FirstCells(text, width));
}
