#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "build_log.h"
#include "console.h"

// The output of several dependents handled at once. Each dependent writes
// into a block of its own (a ConsoleSink), and the blocks go to standard
// output whole, in the dependents' order, each as soon as it and every block
// before it are finished. What a dependent would have drawn over and over on
// its console line (a print that starts with a tab and ends in a carriage
// return, without a newline) never enters its block.
//
// With `live`, below the blocks written so far a live area shows one line per
// running dependent, its name, its step and its bar, fitted to the terminal's
// width; End() clears it. Reasons for standard error are written when they
// come, as "fanrig: <name>: <reason>". Without `live` no carriage return and
// no blanks that only wipe a line enter a block.
class OrderedOutput {
 public:
  // Text of a block held in memory before the rest waits in a temporary file.
  static constexpr std::size_t kBlockMemoryBytes = std::size_t{1} * 1024 * 1024;

  OrderedOutput(std::vector<std::string> names, bool live,
                std::size_t block_memory_bytes = kBlockMemoryBytes);
  ~OrderedOutput();
  OrderedOutput(const OrderedOutput&) = delete;
  OrderedOutput& operator=(const OrderedOutput&) = delete;

  // The sink of the `index`th dependent's block. Used by one thread at a
  // time, between Started(index) and Finished(index).
  ConsoleSink* Block(std::size_t index);

  // The `index`th dependent has begun: it joins the live area.
  void Started(std::size_t index);

  // The `index`th dependent's block is complete. Without `keep` (the run is
  // stopping and the dependent was cut short) it is dropped, and no block
  // after it is written.
  void Finished(std::size_t index, bool keep);

  // Clears the live area. Called once every dependent has finished.
  void End();

 private:
  class Sink;
  struct LiveState {
    bool running = false;
    std::string phase;  // the step, from ConsolePhase
    std::string label;  // the line's own words ("[2/3] Compiling")
    int percent = -1;
  };

  // From the sinks.
  void Live(std::size_t index, std::string_view frame);
  void Phase(std::size_t index, std::string_view phase);
  void Reason(std::size_t index, std::string_view reason);

  // Writes the blocks now due; with the mutex held.
  void WriteDueBlocks();
  // The escape sequences that take the live area off the screen; "" when none
  // is drawn. With the mutex held.
  std::string ClearLiveArea();
  // Redraws the live area (when `live_`). With the mutex held.
  void DrawLiveArea();
  // Redraws the live area a few times a second while a bar has changed.
  void Redraw(const std::stop_token& stop);

  const std::vector<std::string> names_;
  const bool live_;
  std::vector<std::unique_ptr<Sink>> sinks_;
  std::mutex mutex_;
  std::vector<LiveState> states_;
  std::vector<bool> finished_;
  std::vector<bool> kept_;
  std::size_t next_ = 0;          // the first block not yet written
  bool blocked_ = false;          // a dropped block stops the writing
  int drawn_lines_ = 0;           // lines of the live area on the screen
  std::vector<int> drawn_cells_;  // the cells each of those lines takes
  int drawn_columns_ = 0;         // the terminal's width when they were drawn
  bool changed_ = false;          // a bar or step changed since the last drawing
  std::condition_variable_any redraw_wanted_;
  std::jthread redraw_;  // last: stopped before the rest goes
};

// Whether `text`, one print's whole text, only wipes a console line: blanks
// and a carriage return.
bool IsBlankingFrame(std::string_view text);

// The rows that lines of `line_cells` cells, drawn on a terminal
// `drawn_columns` wide, take once it is `columns` wide: a terminal that is
// made narrower rewraps each line wider than itself into several rows.
int RowsAfterRewrap(const std::vector<int>& line_cells, int drawn_columns, int columns);

// Whether `text`, one print's whole text, is a frame of a console line that is
// drawn over and over: it starts with a tab, ends in a carriage return and has
// no newline.
bool IsLiveFrame(std::string_view text);
