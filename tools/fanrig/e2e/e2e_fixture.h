#pragma once

// What every end-to-end test of the real fanrig binary shares: where the
// fixture binary and its core root are, the text a run prints (built from the
// run's literal messages, so that standard output is compared byte for byte),
// a test base that gives each case a fresh fixture core root, and running the
// binary with its output captured.

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "progress_text_test_util.h"
#include "shell_quote.h"
#include "testsupport/file_util.h"
#include "testsupport/run_command.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"

namespace fanrig_e2e {

namespace fs = std::filesystem;

// The fanrig built for the fixture core root, and that root's layout.
inline const fs::path kFixtureBinary = FANRIG_FIXTURE_BINARY;
inline const fs::path kCoreRoot = FANRIG_FIXTURE_CORE_ROOT;
inline const fs::path kCoreBuild = kCoreRoot / "build";
inline const fs::path kCoreHeaders = kCoreBuild / "kavowsc";
inline const fs::path kCoreLibraries = kCoreBuild / "so";
inline const fs::path kConfig = kCoreBuild / "core_distribute.json";

// `path` quoted for the shell commands that the tests run.
inline std::string Quoted(const fs::path& path) { return QuoteForShell(path.native()); }

// ---------------------------------------------------------------------------
// Expected standard output, from the run's literal messages.

inline const std::string kConfigFailed = "\033[31mConfig Decode Failed\033[0m\n";
inline const std::string kHeadersCleared = "\tHeader Directory Cleared.\n";
inline const std::string kHeadersCopied = "\tHeader Copy Finished.\n";
inline const std::string kLibrariesCopied = "\tSO Library Copy Finished.\n";
inline const std::string kTrigger = "\tTrigger Auto Rebuild...\n";
inline const std::string kRebuildSuccess = "\t\033[32mRebuild Success.\033[0m\n";
inline const std::string kRebuildFailed = "\t\033[31mRebuild Failed.\033[0m\n";
inline const std::string kDone = "Done.\n\n";
// What the rebuild writes over its status line when the build has ended.
inline const std::string kStatusCleared = std::string(53, ' ') + "\r";

// The line that opens a target's part of the output.
inline std::string Processing(const std::string& name) {
  return "Processing [\033[35m" + name + "\033[0m]\n";
}

// The red lines (and the blank line after them) of a failed deployment step.
inline std::string ClearFailed(const fs::path& header_dir) {
  return "\t\033[31mFailed to Clear Directory [" + header_dir.native() + "]\033[0m\n\n";
}
inline std::string HeaderCopyFailed(const fs::path& header_dir) {
  return "\t\033[31mFailed to Copy Header to [" + header_dir.native() + "]\033[0m\n\n";
}
inline std::string LibraryCopyFailed(const fs::path& library_dir) {
  return "\t\033[31mFailed to Copy SO Library to [" + library_dir.native() + "]\033[0m\n\n";
}

// The statistics block that ends every run that read its configuration.
inline std::string Summary(int deployed, int not_deployed, int rebuilt, int not_rebuilt) {
  return "\033[36m==================== Statistics Summary ====================\033[0m\n" +
         fmt::format(
             "Deployment (Clear+Headers+SO): \033[32m{} Success\033[0m | "
             "\033[31m{} Failure\033[0m\n",
             deployed, not_deployed) +
         fmt::format(
             "Compilation (CallRebuild):     \033[32m{} Success\033[0m | "
             "\033[31m{} Failure\033[0m\n",
             rebuilt, not_rebuilt) +
         "\033[36m============================================================\033[0m\n";
}

// One drawing of the copy progress bar (totals used in the tests never give a
// percentage exactly halfway between two whole numbers).
inline std::string ProgressLine(int done, int total) {
  const int percent = (200 * done / total + 1) / 2;
  return fanrig_testing::ProgressLine(30 * done / total, std::to_string(percent)) +
         (done == total ? "\n" : "");
}

// The whole bar of a copy step over `total` files, from 0 to the end; empty
// for no files.
inline std::string ProgressBar(int total) {
  std::string bar;
  for (int done = 0; total > 0 && done <= total; ++done) bar += ProgressLine(done, total);
  return bar;
}

// Everything a target prints before its rebuild's status lines when
// `header_count` headers and `library_count` libraries are deployed.
inline std::string Deployed(const std::string& name, int header_count, int library_count) {
  return Processing(name) + kHeadersCleared + ProgressBar(header_count) + kHeadersCopied +
         ProgressBar(library_count) + kLibrariesCopied + kTrigger;
}

// The rebuild's status lines, each drawn over the one before.
inline std::string Configuring() {
  return "\t\033[33m[1/3] Configuring\033[0m" + std::string(21, ' ') + "\r";
}
inline std::string Compiling(int percent) {
  return "\t\033[33m[2/3] Compiling  \033[0m [" + fanrig_testing::BarCells(20, percent / 5) + "] " +
         std::to_string(percent) + "%\r";
}
inline std::string Linking() {
  return "\t\033[33m[3/3] Linking    \033[0m" + std::string(21, ' ') + "\r";
}

// The log dump of a failed build: every chunk the build printed, in order.
inline std::string Dump(const std::vector<std::string>& chunks) {
  const std::string dashes = "\033[31m\t" + std::string(40, '-') + "\033[0m\n";
  std::string dump = "\033[31m\t[ERROR] Rebuild Failed! Dump Log Below:\033[0m\n" + dashes;
  for (const std::string& chunk : chunks) dump += "\t\033[31m  " + chunk + "\033[0m";
  return dump + dashes;
}

// ---------------------------------------------------------------------------
// The configuration.

// `text` as a JSON string literal, quotes included.
inline std::string JsonString(const std::string& text) {
  std::string quoted = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c < 0x20) {
      quoted += fmt::format("\\u{:04x}", c);
    } else {
      quoted += static_cast<char>(c);
    }
  }
  return quoted + "\"";
}

struct Target {
  std::string name;
  std::optional<std::string> path;  // nullopt: no "Path" member
};

// A configuration that lists `targets` in this order, one element a line.
inline std::string ConfigText(const std::vector<Target>& targets) {
  std::string text = "[\n";
  for (const Target& target : targets) {
    if (text.size() > 2) text += ",\n";
    text += "  {\"Program\": " + JsonString(target.name);
    if (target.path) text += ", \"Path\": " + JsonString(*target.path);
    text += "}";
  }
  return text + "\n]\n";
}

// Writes the fixture core's configuration, listing `targets` in this order.
inline void WriteConfig(const std::vector<Target>& targets) {
  testsupport::WriteFile(kConfig, ConfigText(targets));
}

// ---------------------------------------------------------------------------
// The standard fixture core: two headers (one nested) and two shared libraries.

// The lines of `text`, without their newlines.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Waits up to `seconds` for `ready`; whether it came.
inline bool WaitFor(const std::function<bool()>& ready, int seconds = 30) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ready();
}

// A configuration of the dependents `names`, each in the directory of its
// name below `directory`.
inline void WriteConfigBelow(const fs::path& directory, const std::vector<std::string>& names) {
  std::vector<Target> targets;
  targets.reserve(names.size());
  for (const std::string& name : names) targets.push_back({name, (directory / name).native()});
  WriteConfig(targets);
}

inline constexpr int kCoreHeaderCount = 2;
inline constexpr int kCoreLibraryCount = 2;
inline const std::string kCoreHeader = "#pragma once\n#define KAVO_CORE_VERSION \"2.0\"\n";
inline const std::string kNetHeader = "#pragma once\nclass IPTable;\n";
inline const std::string kCoreLibrary = "core library, build 2";
inline const std::string kNetLibrary = "net library, build 2";

// Writes the standard core's headers and libraries into the fixture core root.
inline void WriteStandardCore() {
  testsupport::WriteFile(kCoreHeaders / "kavo.h", kCoreHeader);
  testsupport::WriteFile(kCoreHeaders / "net/ip_table.h", kNetHeader);
  testsupport::WriteFile(kCoreLibraries / "libkavo.so", kCoreLibrary);
  testsupport::WriteFile(kCoreLibraries / "libkavo_net.so", kNetLibrary);
}

// ---------------------------------------------------------------------------
// What is on disk.

// The inode number of `file`, not following links (0 after a failed check).
inline ino_t Inode(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
  return st.st_ino;
}

// The names of the entries directly in `dir`.
inline std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// ---------------------------------------------------------------------------
// Running the binary.

struct RunOutput {
  int exit_code = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;  // empty when standard error was not captured
};

// Runs `prefix` + `binary` + `arguments` with /bin/sh in `cwd` and returns
// its exit status and standard output; standard error goes to `err_file`
// (read back into `err`, empty when no file was written) or, without one, to
// the test's own standard error.
inline RunOutput RunFanrig(const fs::path& cwd, const std::optional<fs::path>& err_file,
                           const std::string& arguments = "", const std::string& prefix = "",
                           const fs::path& binary = kFixtureBinary) {
  std::string command = "cd " + Quoted(cwd) + " && " + prefix + Quoted(binary);
  if (!arguments.empty()) command += " " + arguments;
  if (err_file) command += " 2>" + Quoted(*err_file);
  const testsupport::CommandResult result = testsupport::RunCommand(command);
  RunOutput output{result.exit_code, result.output, ""};
  std::error_code ec;
  if (err_file && fs::exists(*err_file, ec)) output.err = testsupport::ReadFile(*err_file);
  return output;
}

// A test whose every case starts from a fresh, empty fixture core root (which
// the test fills in its own SetUp after calling this one) and works in a
// temporary directory of its own.
class FixtureCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ec;
    fs::remove_all(kCoreRoot, ec);
    ASSERT_FALSE(ec) << "cannot wipe " << kCoreRoot << ": " << ec.message();
    // The runs' records stay in a directory of this case's own, never in the
    // real home; open to all, as a run may be made as another user.
    fs::permissions(cache_.path(), fs::perms::all, ec);
    cache_env_.emplace("XDG_CACHE_HOME", cache_.path().native());
  }

  void TearDown() override {
    std::error_code ec;
    fs::remove_all(kCoreRoot, ec);
  }

  testsupport::TempDir work_;
  testsupport::TempDir cache_;
  std::optional<testsupport::ScopedEnv> cache_env_;
};

}  // namespace fanrig_e2e
