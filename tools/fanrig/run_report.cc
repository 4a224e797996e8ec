/*
 * Builds the machine report of a run and writes it to disk. ReportText turns each dependent into
 * one JSON object with DependentObject and adds a summary object from SummaryObject, putting each
 * object on its own line. WriteReportFile takes the finished text, writes it to a new temporary
 * file beside the target, closes it and renames it over the target. TemporaryFile unlinks the
 * temporary on every path that does not reach the rename.
 */
#include "run_report.h"

#include <errno.h>
#include <fcntl.h>
#include <json/json.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <random>
#include <string_view>

#include "system_error_text.h"

namespace fs = std::filesystem;

namespace {

// Null when no signal is given. Otherwise the name from sigabbrev_np with "SIG" put in front, as
// in SIGKILL, or the bare number when the system has no name for the signal.
Json::Value SignalName(int signal) {
  if (signal == 0) return Json::nullValue;
  const char* abbreviation = sigabbrev_np(signal);
  return abbreviation != nullptr ? Json::Value("SIG" + std::string(abbreviation))
                                 : Json::Value(signal);
}

// Seconds kept to the millisecond: finer figures only tell the clock's noise.
Json::Value Seconds(double seconds) { return std::round(seconds * 1000.0) / 1000.0; }

// The checks run in order and the first that holds wins. A dependent that stopped is "stopped"
// even if its deployment failed, and "rebuilt" is only what is left when nothing stopped or
// failed.
std::string OutcomeOf(const DependentOutcome& outcome) {
  if (!outcome.started) return "not handled";
  if (outcome.stopped) return "stopped";
  if (outcome.deployment_failed) return "deployment failed";
  if (outcome.rebuild_failed) return "rebuild failed";
  return "rebuilt";
}

Json::Value DependentObject(const DependentOutcome& outcome) {
  Json::Value object(Json::objectValue);
  object["version"] = kReportVersion;
  object["kind"] = "dependent";
  object["name"] = outcome.name;
  object["project_dir"] = outcome.project_dir.native();
  object["outcome"] = OutcomeOf(outcome);
  object["failed_step"] =
      outcome.failed_step.empty() ? Json::Value() : Json::Value(outcome.failed_step);
  // A reason is written only together with a failed step. A reason on a dependent that has no
  // failed step is written as null.
  object["reason"] = outcome.reason.empty() || outcome.failed_step.empty()
                         ? Json::Value()
                         : Json::Value(outcome.reason);
  Json::Value& steps = object["steps"] = Json::Value(Json::arrayValue);
  for (const StepOutcome& step : outcome.steps) {
    Json::Value entry(Json::objectValue);
    entry["step"] = step.step;
    // A rebuild step cut short by a stop reads "stopped" whatever its succeeded flag says.
    const bool stopped = step.step == "rebuild" && outcome.rebuild_stopped;
    entry["outcome"] = stopped ? "stopped" : step.succeeded ? "succeeded" : "failed";
    entry["seconds"] = Seconds(step.seconds);
    steps.append(entry);
  }
  Json::Value headers(Json::objectValue);
  headers["added"] = Json::Value(Json::arrayValue);
  headers["changed"] = Json::Value(Json::arrayValue);
  headers["removed"] = Json::Value(Json::arrayValue);
  Json::Value libraries(Json::objectValue);
  libraries["copied"] = Json::Value(Json::arrayValue);
  libraries["removed"] = Json::Value(Json::arrayValue);
  // Each change is a letter, a space and a path. "A kavowsc/a.h" goes to headers.added and "M
  // so/liby.so" goes to libraries.copied. Any letter other than A or M counts as removed.
  for (const std::string& change : outcome.changes) {
    const std::string path = change.substr(2);
    const bool header = path.starts_with("kavowsc/");
    switch (change.front()) {
      case 'A':
        (header ? headers["added"] : libraries["copied"]).append(path);
        break;
      case 'M':
        (header ? headers["changed"] : libraries["copied"]).append(path);
        break;
      default:
        (header ? headers["removed"] : libraries["removed"]).append(path);
        break;
    }
  }
  object["headers"] = headers;
  object["libraries"] = libraries;
  // An object once the rebuild ended with an exit status or a signal, null otherwise. For example,
  // {-1, SIGKILL} gives exit_status null and signal "SIGKILL".
  if (outcome.rebuild_end.exit_status >= 0 || outcome.rebuild_end.signal != 0) {
    Json::Value rebuild(Json::objectValue);
    rebuild["exit_status"] = outcome.rebuild_end.exit_status >= 0
                                 ? Json::Value(outcome.rebuild_end.exit_status)
                                 : Json::Value();
    rebuild["signal"] = SignalName(outcome.rebuild_end.signal);
    object["rebuild"] = rebuild;
  } else {
    object["rebuild"] = Json::Value();
  }
  return object;
}

Json::Value SummaryObject(const std::vector<DependentOutcome>& outcomes,
                          const ReportSummary& summary) {
  Json::Value object(Json::objectValue);
  object["version"] = kReportVersion;
  object["kind"] = "summary";
  object["dependents"] = static_cast<Json::UInt64>(outcomes.size());
  // These counts come from `summary` as given, while stopped and not_handled are counted here. A
  // dependent that never started counts only as not handled, whatever its stopped flag says.
  object["deployments"]["succeeded"] = summary.deployments_succeeded;
  object["deployments"]["failed"] = summary.deployments_failed;
  object["rebuilds"]["succeeded"] = summary.rebuilds_succeeded;
  object["rebuilds"]["failed"] = summary.rebuilds_failed;
  int stopped = 0;
  int not_handled = 0;
  for (const DependentOutcome& outcome : outcomes) {
    stopped += outcome.started && outcome.stopped ? 1 : 0;
    not_handled += outcome.started ? 0 : 1;
  }
  object["stopped"] = stopped;
  object["not_handled"] = not_handled;
  object["interrupted"] = summary.signal != 0;
  object["signal"] = SignalName(summary.signal);
  object["exit_status"] = summary.exit_status;
  return object;
}

// Removes the temporary file unless it has been renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  void Kept() { path_.clear(); }

 private:
  std::string path_;
};

}  // namespace

std::string ReportText(const std::vector<DependentOutcome>& outcomes,
                       const ReportSummary& summary) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";  // one object, one line
  // Seconds to the millisecond, written as such ("0.011", not 0.0109999...).
  builder["precision"] = 3;
  builder["precisionType"] = "decimal";
  // Every character beyond ASCII escaped: a name that is not UTF-8 then
  // still gives valid JSON, its ill-formed bytes as U+FFFD.
  builder["emitUTF8"] = false;
  const std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
  std::string text;
  // Every object goes through the same builder and ends in a newline, so three dependents make
  // four lines. A newline inside a name is escaped and never splits a line.
  const auto add = [&](const Json::Value& object) {
    text += Json::writeString(builder, object);
    text += '\n';
  };
  for (const DependentOutcome& outcome : outcomes) add(DependentObject(outcome));
  add(SummaryObject(outcomes, summary));
  return text;
}

bool WriteReportFile(const fs::path& file, const std::string& text, std::string* err) {
  const auto fail = [&](int error) {
    *err = file.string() + ": cannot write: " + SystemErrorText(error);
    return false;
  };
  // A bare file name puts the temporary in the current directory, beside the report, so the rename
  // never leaves that directory.
  const fs::path directory = file.has_parent_path() ? file.parent_path() : fs::path(".");
  // Made with 0666, so that the umask gives the report the bits of any new
  // file; a name taken already is tried again with other letters.
  static constexpr std::string_view kLetters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string temporary;
  int fd = -1;
  // O_EXCL makes each attempt claim a name nobody holds. Only EEXIST leads to another try with six
  // fresh letters. After 100 taken names the result is EEXIST, and any other error, such as a
  // missing directory, fails at once.
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    std::string suffix(6, 'x');
    for (char& letter : suffix) letter = kLetters[random() % kLetters.size()];
    temporary = (directory / ("." + file.filename().string() + ".fanrig-" + suffix)).string();
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return fail(errno);
  }
  if (fd < 0) return fail(EEXIST);
  TemporaryFile guard(temporary);
  int error = 0;
  // write may take fewer bytes than asked, so this loops. An interrupted write is retried, and the
  // first real error ends the loop.
  for (std::size_t written = 0; error == 0 && written < text.size();) {
    const ssize_t count = ::write(fd, text.data() + written, text.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) error = errno;
    if (count > 0) written += static_cast<std::size_t>(count);
  }
  // A failing close counts as an error. The rename runs only if everything before it succeeded,
  // and on any error the guard removes the temporary.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), file.c_str()) != 0) error = errno;
  if (error != 0) return fail(error);
  guard.Kept();
  return true;
}
