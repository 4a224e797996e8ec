#include "ordered_output.h"

#include <fmt/core.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

#include "live_line.h"

namespace {

// Redraws of the live area for a changed bar are this far apart.
constexpr std::chrono::milliseconds kRedrawInterval{100};
// The widest bar of a line in the live area, as wide as the compile bar.
constexpr int kAreaBarCells = 20;

void WriteOut(std::string_view text) {
  if (!text.empty()) fwrite(text.data(), 1, text.size(), stdout);
}

// The terminal's size on standard output, read again for every drawing so
// that a resized window is followed; 80 by 24 when it cannot be had.
winsize TerminalSize() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
    size.ws_col = 80;
    size.ws_row = 24;
  }
  return size;
}

std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last + 1 - first);
}

// A frame's own words and its percentage (-1 for none): "[2/3] Compiling"
// and 40 from "\t[2/3] Compiling   [=======>    ] 40%\r"; its bar is
// dropped, the live area draws its own.
void ReadFrame(std::string_view frame, std::string* label, int* percent) {
  const std::string plain = WithoutColourSequences(frame);
  std::string_view text = Trimmed(plain);
  *percent = -1;
  if (!text.empty() && text.back() == '%') {
    std::size_t start = text.size() - 1;
    while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
    int value = 0;
    if (std::from_chars(text.data() + start, text.data() + text.size() - 1, value).ec ==
        std::errc()) {
      *percent = value;
      text = Trimmed(text.substr(0, start));
    }
  }
  if (!text.empty() && text.back() == ']') {
    const std::size_t open = text.rfind('[');
    if (open != std::string_view::npos) text = Trimmed(text.substr(0, open));
  }
  *label = std::string(text);
}

}  // namespace

bool IsLiveFrame(std::string_view text) {
  return text.size() >= 2 && text.front() == '\t' && text.back() == '\r' &&
         text.find('\n') == std::string_view::npos;
}

bool IsBlankingFrame(std::string_view text) {
  return text.size() >= 2 && text.back() == '\r' && text.find_first_not_of(' ') == text.size() - 1;
}

int RowsAfterRewrap(const std::vector<int>& line_cells, int drawn_columns, int columns) {
  int rows = 0;
  for (const int cells : line_cells) {
    // Drawn narrower than the terminal, a line takes one row until the
    // terminal becomes narrower than the line.
    rows += columns >= drawn_columns || cells <= columns || columns <= 0
                ? 1
                : (cells + columns - 1) / columns;
  }
  return rows;
}

class OrderedOutput::Sink : public ConsoleSink {
 public:
  Sink(OrderedOutput* owner, std::size_t index, std::size_t memory_bytes)
      : owner_(owner), index_(index), log_(memory_bytes) {}

  void Print(std::string_view text) override {
    // The blanks that wipe the build's phase line: the block never held that
    // line, and the live area draws its own.
    if (IsBlankingFrame(text)) return;
    if (IsLiveFrame(text)) {
      owner_->Live(index_, text);
      last_frame_ = text;
      return;
    }
    // A bar that reached its total stays on a terminal, as it does when the
    // dependents run one after another: its last frame is followed by the
    // newline that keeps it.
    if (owner_->live_ && !last_frame_.empty() && text.starts_with('\n')) Keep(last_frame_);
    last_frame_.clear();
    Keep(text);
  }
  void Write(std::string_view text) override {
    last_frame_.clear();
    Keep(text);
  }
  void Reason(std::string_view reason) override { owner_->Reason(index_, reason); }
  void Phase(std::string_view phase) override { owner_->Phase(index_, phase); }

  const BuildLog& log() const { return log_; }

 private:
  void Keep(std::string_view text) {
    log_.Append(text);
    // Said when it happens: from then on the block takes memory.
    if (!problem_told_ && !log_.problem().empty()) {
      owner_->Reason(index_, log_.problem());
      problem_told_ = true;
    }
  }

  OrderedOutput* owner_;
  std::size_t index_;
  BuildLog log_;
  bool problem_told_ = false;
  std::string last_frame_;  // the latest live frame, until other text follows
};

OrderedOutput::OrderedOutput(std::vector<std::string> names, bool live,
                             std::size_t block_memory_bytes)
    : names_(std::move(names)),
      live_(live),
      states_(names_.size()),
      finished_(names_.size(), false),
      kept_(names_.size(), false) {
  for (std::size_t i = 0; i < names_.size(); ++i) {
    sinks_.push_back(std::make_unique<Sink>(this, i, block_memory_bytes));
  }
  if (live_) redraw_ = std::jthread([this](const std::stop_token& stop) { Redraw(stop); });
}

OrderedOutput::~OrderedOutput() {
  if (redraw_.joinable()) {
    redraw_.request_stop();
    redraw_.join();
  }
}

void OrderedOutput::Redraw(const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    redraw_wanted_.wait_for(lock, stop, kRedrawInterval, [] { return false; });
    // A resized terminal gets the area drawn again for its new width at once,
    // so that no line wider than the screen stays on it.
    if (changed_ || (drawn_lines_ > 0 && TerminalSize().ws_col != drawn_columns_)) DrawLiveArea();
  }
}

ConsoleSink* OrderedOutput::Block(std::size_t index) { return sinks_[index].get(); }

void OrderedOutput::Started(std::size_t index) {
  const std::lock_guard lock(mutex_);
  states_[index].running = true;
  DrawLiveArea();
}

void OrderedOutput::Finished(std::size_t index, bool keep) {
  const std::lock_guard lock(mutex_);
  states_[index].running = false;
  finished_[index] = true;
  kept_[index] = keep;
  WriteOut(ClearLiveArea());
  WriteDueBlocks();
  DrawLiveArea();
  fflush(stdout);
}

void OrderedOutput::End() {
  // Nothing is drawn after the end.
  if (redraw_.joinable()) {
    redraw_.request_stop();
    redraw_.join();
  }
  const std::lock_guard lock(mutex_);
  WriteOut(ClearLiveArea());
  WriteDueBlocks();
  fflush(stdout);
}

void OrderedOutput::Live(std::size_t index, std::string_view frame) {
  const std::lock_guard lock(mutex_);
  ReadFrame(frame, &states_[index].label, &states_[index].percent);
  changed_ = true;
}

void OrderedOutput::Phase(std::size_t index, std::string_view phase) {
  const std::lock_guard lock(mutex_);
  LiveState& state = states_[index];
  state.phase = std::string(phase);
  state.label.clear();
  state.percent = -1;
  changed_ = true;
}

void OrderedOutput::Reason(std::size_t index, std::string_view reason) {
  const std::lock_guard lock(mutex_);
  // Standard error may share the terminal: the live area makes way for it.
  WriteOut(ClearLiveArea());
  fflush(stdout);
  fmt::print(stderr, "fanrig: {}: {}\n", names_[index], reason);
  DrawLiveArea();
}

void OrderedOutput::WriteDueBlocks() {
  while (!blocked_ && next_ < sinks_.size() && finished_[next_]) {
    if (!kept_[next_]) {
      blocked_ = true;
      break;
    }
    std::string err;
    if (!sinks_[next_]->log().ForEachPiece(WriteOut, &err)) {
      fflush(stdout);
      fmt::print(stderr, "fanrig: {}: {}\n", names_[next_], err);
    }
    // Its memory and temporary file go as soon as it is out.
    sinks_[next_].reset();
    ++next_;
  }
}

std::string OrderedOutput::ClearLiveArea() {
  if (drawn_lines_ == 0) return "";
  // From the line below the area: up to its first line, then clear to the end
  // of the screen. A terminal made narrower since the drawing has rewrapped
  // each line wider than it into several rows, all of which go.
  const int rows = RowsAfterRewrap(drawn_cells_, drawn_columns_, TerminalSize().ws_col);
  std::string clear = fmt::format("\033[{}A\r\033[J", rows);
  drawn_lines_ = 0;
  drawn_cells_.clear();
  return clear;
}

void OrderedOutput::DrawLiveArea() {
  if (!live_) return;
  changed_ = false;
  const winsize size = TerminalSize();
  // One cell short of the width: a line that fills the last column would
  // leave some terminals waiting to wrap.
  const int width = size.ws_col - 1;
  // The area never scrolls the screen: it keeps a row free above it.
  const int room = std::max(1, size.ws_row - 1);
  std::vector<std::size_t> running;
  for (std::size_t i = 0; i < states_.size(); ++i) {
    if (states_[i].running) running.push_back(i);
  }
  std::string area = ClearLiveArea();
  int lines = 0;
  for (const std::size_t i : running) {
    if (lines + 1 == room && running.size() > static_cast<std::size_t>(room)) {
      const std::string line = DrawTextAndBar(
          fmt::format("... {} more running", running.size() - lines), -1, kAreaBarCells, width);
      drawn_cells_.push_back(TextCells(line));
      area += line;
      area += '\n';
      ++lines;
      break;
    }
    const LiveState& state = states_[i];
    std::string text = names_[i];
    if (!state.phase.empty()) text += "  " + state.phase;
    if (!state.label.empty()) text += "  " + state.label;
    const std::string line = DrawTextAndBar(text, state.percent, kAreaBarCells, width);
    drawn_cells_.push_back(TextCells(line));
    area += line;
    area += '\n';
    ++lines;
  }
  drawn_lines_ = lines;
  drawn_columns_ = size.ws_col;
  WriteOut(area);
  fflush(stdout);
}
