#include "distribution_run.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config_reader.h"
#include "console.h"
#include "dependent_outcome.h"
#include "dependent_scheduler.h"
#include "dry_run.h"
#include "failure_lines.h"
#include "header_mirror.h"
#include "library_sync.h"
#include "ordered_output.h"
#include "project_identity.h"
#include "quick_check_record.h"
#include "quoted_name.h"
#include "rebuild_runner.h"
#include "run_changes.h"
#include "run_lock.h"
#include "run_report.h"
#include "stop_signal.h"

namespace {

// Seconds on the steady clock since `start`.
double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Where a dependent's steps go: its project, or why it has none.
struct ProjectResolution {
  bool resolved = false;
  ProjectIdentity identity;
  std::string reason;  // when not resolved
};

ProjectResolution Resolve(const ConfiguredTarget& target) {
  ProjectResolution project;
  project.resolved = ResolveTarget(target, &project.identity, &project.reason);
  return project;
}

// Takes the project's lock into `*lock`, waiting (and saying so) while
// another run works on it. A lock that cannot be taken is said and gone
// without.
void LockProject(const ProjectIdentity& project, RunLock* lock) {
  const auto say_waiting = [&project] {
    ConsolePhase("waiting for another run");
    ConsoleReason("waiting for another run to finish (lock on project " +
                  QuotedName(project.directory.native()) + ")");
  };
  std::string err;
  if (AcquireProjectLock(project, say_waiting, StopRequested, lock, &err, LockMode::kExclusive) !=
          LockOutcome::kLocked &&
      !StopRequested()) {
    ConsoleReason(err + "; going on without the lock");
  }
}

// Brings one dependent up to date: clears and mirrors its headers, synchronises
// its libraries, runs its rebuild, and prints its part of the output, all
// under the lock of its project. `err` carries the reasons (kept from one
// dependent to the next in a run of one after another). With `extras.list_changes` its part also
// lists what the steps changed and how long the rebuild took; the changes are looked for when they
// are listed or reported.
DependentOutcome RunDependent(const std::string& name, const ConfiguredTarget& target,
                              const ProjectResolution& project,
                              const std::filesystem::path& library_source, std::string& err,
                              const RebuildOptions& rebuild, const RunExtras& extras) {
  const std::filesystem::path& project_dir = target.project_dir;
  DependentOutcome outcome;
  outcome.name = name;
  outcome.project_dir = project_dir;
  if (StopRequested()) {
    outcome.stopped = true;
    return outcome;
  }
  const std::filesystem::path header_dir = project_dir / "kavowsc";
  const std::filesystem::path library_dir = project_dir / "so";

  RunLock lock;
  if (project.resolved) LockProject(project.identity, &lock);
  if (StopRequested()) {
    outcome.stopped = true;
    return outcome;
  }
  outcome.started = true;
  ConsolePrint("Processing [\033[35m{}\033[0m]\n", name);

  const bool find_changes = extras.list_changes || !extras.report.empty();
  const DirectoryState headers_before =
      find_changes ? DirectoryState::Of(header_dir, true) : DirectoryState();
  DirectoryState libraries_before;
  const auto note_changes = [&](const std::filesystem::path& dir, const DirectoryState& before,
                                bool recursive, std::string_view prefix) {
    if (!find_changes) return;
    const std::vector<std::string> lines =
        before.ChangesTo(DirectoryState::Of(dir, recursive), prefix);
    outcome.changes.insert(outcome.changes.end(), lines.begin(), lines.end());
  };
  const auto list_changes = [&] {
    if (!extras.list_changes) return;
    for (const std::string& change : outcome.changes) PrintChangeLine(change);
  };
  auto step_start = std::chrono::steady_clock::now();
  const auto end_step = [&](const char* step, bool succeeded) {
    outcome.steps.push_back({step, succeeded, SecondsSince(step_start)});
    step_start = std::chrono::steady_clock::now();
  };

  // A failed step ends the dependent's deployment with a red line naming it.
  const auto failed = [&](const char* step, std::string_view what,
                          const std::filesystem::path& dir) {
    end_step(step, false);
    outcome.failed_step = step;
    outcome.reason = err;
    list_changes();
    ConsolePrint("\t\033[31mFailed to {} [{}]\033[0m\n\n", what, dir.native());
    ConsoleReason(err);
    outcome.deployment_failed = true;
    return outcome;
  };
  // A project directory that does not exist is never created, and an element
  // without one never runs in the working directory: the first step fails.
  if (!project.resolved) {
    err = project.reason;
    return failed("clear", "Clear Directory", header_dir);
  }

  // A header directory that is, holds or lies inside the core's own header
  // tree (a "Path" naming the core's build directory) must never be emptied:
  // the clear step fails instead.
  ConsolePhase("clearing headers");
  const std::string overlap = OverlapReason(project.identity, header_dir);
  const bool overlaps = !overlap.empty();
  if (overlaps) err = overlap;
  // Only what differs is written: unchanged headers keep their inodes and
  // times. The record lets unchanged pairs pass without being read.
  const std::filesystem::path& record_dir = project.identity.directory;
  QuickCheckRecord record =
      RecordsWritable() ? LoadRecord(record_dir) : QuickCheckRecord(record_dir);
  record.Start();
  HeaderMirror mirror(HeaderSourceDir(), header_dir);
  if (overlaps || !mirror.Prune(&err)) {
    if (!overlaps) note_changes(header_dir, headers_before, true, "kavowsc/");
    return failed("clear", "Clear Directory", header_dir);
  }
  end_step("clear", true);
  ConsolePrint("\tHeader Directory Cleared.\n");

  ConsolePhase("copying headers");
  const bool headers_copied = mirror.Update(&record, &err);
  note_changes(header_dir, headers_before, true, "kavowsc/");
  if (!headers_copied) {
    SaveRecord(record);
    return failed("copy headers", "Copy Header to", header_dir);
  }
  end_step("copy headers", true);
  ConsolePrint("\tHeader Copy Finished.\n");

  ConsolePhase("copying libraries");
  if (find_changes) libraries_before = DirectoryState::Of(library_dir, false);
  const bool libraries_copied = CheckSOAndCopy(library_source, library_dir, &record, &err);
  SaveRecord(record);
  note_changes(library_dir, libraries_before, false, "so/");
  if (!libraries_copied) return failed("copy libraries", "Copy SO Library to", library_dir);
  end_step("copy libraries", true);
  ConsolePrint("\tSO Library Copy Finished.\n");
  list_changes();
  outcome.deployed = true;

  // The deployment is whole; a rebuild is not started once the run stops.
  if (StopRequested()) {
    outcome.stopped = true;
    return outcome;
  }
  ConsolePhase("rebuilding");
  ConsolePrint("\tTrigger Auto Rebuild...\n");
  RebuildOptions options = rebuild;
  options.end = &outcome.rebuild_end;
  // In the directory the steps worked on: a shell's "cd" would read a ".."
  // after a link by the letters, not by where the link leads.
  const bool rebuilt = CallRebuild(project.identity.directory, &err, options);
  end_step("rebuild", rebuilt);
  if (rebuilt) {
    ConsolePrint("\t\033[32mRebuild Success.\033[0m\n");
    outcome.rebuilt = true;
  } else if (StopRequested()) {
    outcome.stopped = true;
    outcome.rebuild_stopped = true;
    return outcome;
  } else {
    ConsolePrint("\t\033[31mRebuild Failed.\033[0m\n");
    ConsoleReason(err);
    outcome.rebuild_failed = true;
    outcome.failed_step = "rebuild";
    outcome.reason = err;
  }
  if (extras.list_changes) ConsolePrint("\tRebuild took {:.1f} s.\n", outcome.steps.back().seconds);
  ConsolePrint("Done.\n\n");
  return outcome;
}

// Runs the dependents `jobs` at a time, their output kept in name order (see
// OrderedOutput), into `outcomes` (one per target, named). Once a stop signal
// has come no further dependent starts.
void RunSideBySide(const TargetMap& targets, int jobs, const std::filesystem::path& library_source,
                   const RunExtras& extras, std::vector<DependentOutcome>& outcomes) {
  std::vector<std::string> names;
  std::vector<const ConfiguredTarget*> configured;
  for (const auto& [name, target] : targets) {
    names.push_back(name);
    configured.push_back(&target);
  }
  // Each project is resolved when the scheduler first looks at its dependent
  // (once more for one whose directory is not there yet), and that one
  // resolution serves its steps.
  std::vector<ProjectResolution> projects(names.size());
  const KeyOf key_of = [&](std::size_t index) -> std::optional<std::string> {
    projects[index] = Resolve(*configured[index]);
    if (projects[index].resolved) return projects[index].identity.Key();
    if (!configured[index]->refusal.empty()) return "";
    return std::nullopt;
  };
  OrderedOutput output(names, ConsoleIsTerminal() && ProgressShown());
  RunScheduled(
      names.size(), jobs, key_of,
      [&](std::size_t index) {
        output.Started(index);
        std::string err;
        {
          const ScopedConsoleSink sink(output.Block(index));
          outcomes[index] = RunDependent(names[index], *configured[index], projects[index],
                                         library_source, err, RebuildOptions{true}, extras);
        }
        output.Finished(index, !outcomes[index].stopped);
      },
      StopRequested);
  output.End();
}

// Writes the report `extras.report` asks for, if any; false, with the reason
// on standard error, when it cannot be written.
bool WriteReport(const RunExtras& extras, const std::vector<DependentOutcome>& outcomes,
                 const ReportSummary& summary) {
  if (extras.report.empty()) return true;
  std::string err;
  if (WriteReportFile(extras.report, ReportText(outcomes, summary), &err)) return true;
  ConsoleReason(err);
  return false;
}

}  // namespace

TargetMap ReadTargets(const std::filesystem::path& config_file,
                      std::vector<ConfigWarning>* warnings) {
  std::string err;
  TargetMap targets = DecodeJsonFile(config_file, &err, warnings);
  if (targets.empty()) {
    ConsolePrint("\033[31mConfig Decode Failed\033[0m\n");
    ConsoleReason(err);
  }
  return targets;
}

bool RunDistribution(const TargetMap& targets, int jobs, const RunExtras& extras) {
  // Built only once there is something to distribute.
  static const std::filesystem::path& SRC_SO_DIR = LibrarySourceDir();

  std::vector<DependentOutcome> outcomes(targets.size());
  {
    std::size_t index = 0;
    for (const auto& [name, target] : targets) {
      outcomes[index].name = name;
      outcomes[index++].project_dir = target.project_dir;
    }
  }
  // Before any thread starts, so that only the watcher takes the signals.
  StopSignalWatcher watcher;
  if (jobs > 1) {
    RunSideBySide(targets, jobs, SRC_SO_DIR, extras, outcomes);
  } else {
    std::string err;
    std::size_t index = 0;
    for (const auto& [name, target] : targets) {
      if (StopRequested()) break;
      outcomes[index++] =
          RunDependent(name, target, Resolve(target), SRC_SO_DIR, err, RebuildOptions{}, extras);
    }
  }

  ReportSummary summary;
  for (const DependentOutcome& outcome : outcomes) {
    summary.deployments_succeeded += outcome.deployed && !outcome.stopped ? 1 : 0;
    summary.deployments_failed += outcome.deployment_failed ? 1 : 0;
    summary.rebuilds_succeeded += outcome.rebuilt ? 1 : 0;
    summary.rebuilds_failed += outcome.rebuild_failed ? 1 : 0;
  }
  const std::vector<std::string> failures = FailureLines(outcomes);

  if (const int signal = watcher.signal(); signal != 0) {
    // No summary: what was cut short is named on standard error, and the
    // report says so, before fanrig ends by the signal.
    for (const std::string& line : failures) ConsoleReason(line);
    ConsoleReason(InterruptionLine(outcomes, signal));
    summary.signal = signal;
    summary.exit_status = 128 + signal;
    WriteReport(extras, outcomes, summary);
    watcher.EndBySignal();
  }

  ConsolePrint("\033[36m==================== Statistics Summary ====================\033[0m\n");
  ConsolePrint(
      "Deployment (Clear+Headers+SO): \033[32m{} Success\033[0m | \033[31m{} Failure\033[0m\n",
      summary.deployments_succeeded, summary.deployments_failed);
  ConsolePrint(
      "Compilation (CallRebuild):     \033[32m{} Success\033[0m | \033[31m{} Failure\033[0m\n",
      summary.rebuilds_succeeded, summary.rebuilds_failed);
  ConsolePrint("\033[36m============================================================\033[0m\n");
  // After the summary, each failure by its dependent's name.
  for (const std::string& line : failures) ConsoleReason(line);
  const bool clean = failures.empty();
  summary.exit_status = extras.exit_code && !clean ? 1 : 0;
  const bool reported = WriteReport(extras, outcomes, summary);
  return clean && reported;
}
