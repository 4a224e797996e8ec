#include "live_line.h"

#include <fmt/core.h>
#include <locale.h>
#include <wchar.h>

#include <algorithm>
#include <cstddef>

namespace {

// What a terminal may show for a character it has no width for.
constexpr int kUnknownCells = 2;
constexpr std::string_view kEllipsis = "...";
// The narrowest bar worth drawing in a line of the live area.
constexpr int kAreaShortestBar = 5;

// One piece of text as a terminal takes it: a control sequence (no cells) or
// one character.
struct Unit {
  std::size_t length = 1;
  int cells = kUnknownCells;
  bool sequence = false;
};

// The length of the control sequence ESC "[" ... final byte at `pos`, or 0
// when there is none there.
std::size_t SequenceLength(std::string_view text, std::size_t pos) {
  if (text[pos] != '\033' || pos + 1 >= text.size() || text[pos + 1] != '[') return 0;
  std::size_t end = pos + 2;
  // Parameter bytes, then intermediate bytes, then the final byte.
  while (end < text.size() && text[end] >= 0x30 && text[end] <= 0x3f) ++end;
  while (end < text.size() && text[end] >= 0x20 && text[end] <= 0x2f) ++end;
  if (end < text.size() && text[end] >= 0x40 && text[end] <= 0x7e) return end + 1 - pos;
  return 0;
}

// The code point of the UTF-8 character at `pos` and its length; length 0
// when the bytes there are not one well-formed UTF-8 character.
std::size_t DecodeUtf8(std::string_view text, std::size_t pos, char32_t* code_point) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t length = 0;
  char32_t value = 0;
  char32_t smallest = 0;
  if (lead >= 0xc0 && lead <= 0xdf) {
    length = 2;
    value = lead & 0x1fU;
    smallest = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    value = lead & 0x0fU;
    smallest = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    value = lead & 0x07U;
    smallest = 0x10000;
  } else {
    return 0;
  }
  if (pos + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[pos + i]);
    if ((next & 0xc0U) != 0x80) return 0;
    value = (value << 6U) | (next & 0x3fU);
  }
  // Overlong forms, surrogates and values beyond Unicode are not characters.
  if (value < smallest || (value >= 0xd800 && value <= 0xdfff) || value > 0x10ffff) return 0;
  *code_point = value;
  return length;
}

// The cells of a code point on a UTF-8 terminal. The width tables of the C
// library's own UTF-8 locale answer, whatever locale this program runs in.
int CodePointCells(char32_t code_point) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (utf8 == static_cast<locale_t>(nullptr)) return kUnknownCells;
  const locale_t previous = uselocale(utf8);
  const int cells = wcwidth(static_cast<wchar_t>(code_point));
  uselocale(previous);
  return cells < 0 ? kUnknownCells : cells;
}

Unit UnitAt(std::string_view text, std::size_t pos) {
  if (const std::size_t length = SequenceLength(text, pos); length > 0) {
    return {length, 0, true};
  }
  const auto byte = static_cast<unsigned char>(text[pos]);
  if (byte >= 0x20 && byte < 0x7f) return {1, 1, false};
  char32_t code_point = 0;
  if (const std::size_t length = DecodeUtf8(text, pos, &code_point); length > 0) {
    return {length, CodePointCells(code_point), false};
  }
  return {};
}

// The cells of `text` up to its last character that is not a blank.
int CellsWithoutTrailingBlanks(std::string_view text) {
  int cells = 0;
  int up_to_last_word = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const Unit unit = UnitAt(text, pos);
    cells += unit.cells;
    if (!unit.sequence && text[pos] != ' ') up_to_last_word = cells;
    pos += unit.length;
  }
  return up_to_last_word;
}

// The characters of `text` that fit in `cells` cells, then, where a character
// did not fit, `marker`, then every control sequence that comes later in
// `text`.
std::string Cut(std::string_view text, int cells, std::string_view marker) {
  std::string out;
  out.reserve(text.size() + marker.size());
  int used = 0;
  bool cut = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const Unit unit = UnitAt(text, pos);
    if (!unit.sequence && !cut && used + unit.cells > cells) {
      out += marker;
      cut = true;
    }
    if (unit.sequence || !cut) {
      out.append(text.substr(pos, unit.length));
      used += unit.cells;
    }
    pos += unit.length;
  }
  return out;
}

// `text` shortened to at most `room` cells by steps 3 and 4 of FitLiveLine.
std::string ElideText(const std::string& text, int room) {
  if (room <= 0) return "";
  if (TextCells(text) <= room) return text;
  if (CellsWithoutTrailingBlanks(text) <= room) return Cut(text, room, "");
  const int dots = static_cast<int>(kEllipsis.size());
  if (room > dots) return Cut(text, room - dots, kEllipsis);
  return Cut(text, room, "");
}

}  // namespace

int TextCells(std::string_view text) {
  int cells = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const Unit unit = UnitAt(text, pos);
    cells += unit.cells;
    pos += unit.length;
  }
  return cells;
}

int LiveLineCells(const LiveLine& line) {
  int parts = 0;
  int cells = 0;
  if (!line.text.empty()) {
    cells += TextCells(line.text);
    ++parts;
  }
  if (line.bar_cells > 0) {
    cells += line.bar_cells + 2;
    ++parts;
  }
  if (!line.tail.empty()) {
    cells += TextCells(line.tail);
    ++parts;
  }
  return cells + std::max(parts - 1, 0);
}

LiveLine FitLiveLine(const LiveLine& line, int shortest_bar, int cells) {
  cells = std::max(cells, 0);
  if (LiveLineCells(line) <= cells) return line;
  LiveLine fitted = line;
  if (fitted.bar_cells > 0) {
    // Each cell of the bar beyond its first widens the line by one cell.
    fitted.bar_cells = 1;
    const int bar = cells - LiveLineCells(fitted) + 1;
    if (bar >= std::max(shortest_bar, 1)) {
      fitted.bar_cells = bar;
      return fitted;
    }
    fitted.bar_cells = 0;
    if (LiveLineCells(fitted) <= cells) return fitted;
  }
  const int tail_cells = fitted.tail.empty() ? 0 : TextCells(fitted.tail) + 1;
  fitted.text = ElideText(fitted.text, cells - tail_cells);
  if (LiveLineCells(fitted) <= cells) return fitted;
  fitted.text.clear();
  fitted.tail = Cut(fitted.tail, cells, "");
  return fitted;
}

std::string JoinLiveLine(const LiveLine& line, std::string_view bar) {
  std::string out = line.text;
  const auto separate = [&out] {
    if (!out.empty()) out += ' ';
  };
  if (line.bar_cells > 0) {
    separate();
    out += '[';
    out += bar;
    out += ']';
  }
  if (!line.tail.empty()) {
    separate();
    out += line.tail;
  }
  return out;
}

std::string DrawTextAndBar(std::string_view text, int percent, int bar_cells, int cells) {
  LiveLine line{std::string(text), 0, ""};
  const int shown = std::clamp(percent, 0, 100);
  if (percent >= 0) {
    line.bar_cells = bar_cells;
    line.tail = fmt::format("{}%", shown);
  }
  const LiveLine fitted = FitLiveLine(line, kAreaShortestBar, cells);
  const auto filled = static_cast<std::size_t>(fitted.bar_cells * shown / 100);
  const auto empty = static_cast<std::size_t>(fitted.bar_cells) - filled;
  return JoinLiveLine(fitted, std::string(filled, '=') + std::string(empty, ' '));
}
