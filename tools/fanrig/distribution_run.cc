#include "distribution_run.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config_reader.h"
#include "console.h"
#include "dependent_scheduler.h"
#include "header_mirror.h"
#include "library_sync.h"
#include "ordered_output.h"
#include "project_identity.h"
#include "quick_check_record.h"
#include "quoted_name.h"
#include "rebuild_runner.h"
#include "run_lock.h"
#include "stop_signal.h"

namespace {

// How one dependent's steps ended.
struct DependentOutcome {
  bool deployed = false;  // clear, headers and libraries all done
  bool deployment_failed = false;
  bool rebuilt = false;
  bool rebuild_failed = false;
  bool stopped = false;  // a stop signal cut it short: it counts for nothing
};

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
// dependent to the next in a run of one after another).
DependentOutcome RunDependent(const std::string& name, const ConfiguredTarget& target,
                              const ProjectResolution& project,
                              const std::filesystem::path& library_source, std::string& err,
                              const RebuildOptions& rebuild) {
  DependentOutcome outcome;
  if (StopRequested()) {
    outcome.stopped = true;
    return outcome;
  }
  const std::filesystem::path& project_dir = target.project_dir;
  const std::filesystem::path header_dir = project_dir / "kavowsc";
  const std::filesystem::path library_dir = project_dir / "so";

  RunLock lock;
  if (project.resolved) LockProject(project.identity, &lock);
  if (StopRequested()) {
    outcome.stopped = true;
    return outcome;
  }
  ConsolePrint("Processing [\033[35m{}\033[0m]\n", QuotedName(name));

  // A failed step ends the dependent's deployment with a red line naming it.
  const auto failed = [&](std::string_view step, const std::filesystem::path& dir) {
    ConsolePrint("\t\033[31mFailed to {} [{}]\033[0m\n\n", step, QuotedName(dir.native()));
    ConsoleReason(err);
    outcome.deployment_failed = true;
    return outcome;
  };
  // A project directory that does not exist is never created, and an element
  // without one never runs in the working directory: the first step fails.
  if (!project.resolved) {
    err = project.reason;
    return failed("Clear Directory", header_dir);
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
  if (overlaps || !mirror.Prune(&err)) return failed("Clear Directory", header_dir);
  ConsolePrint("\tHeader Directory Cleared.\n");

  ConsolePhase("copying headers");
  if (!mirror.Update(&record, &err)) {
    SaveRecord(record);
    return failed("Copy Header to", header_dir);
  }
  ConsolePrint("\tHeader Copy Finished.\n");

  ConsolePhase("copying libraries");
  const bool libraries_copied = CheckSOAndCopy(library_source, library_dir, &record, &err);
  SaveRecord(record);
  if (!libraries_copied) return failed("Copy SO Library to", library_dir);
  ConsolePrint("\tSO Library Copy Finished.\n");
  outcome.deployed = true;

  // The deployment is whole; a rebuild is not started once the run stops.
  if (StopRequested()) {
    outcome.stopped = true;
    return outcome;
  }
  ConsolePhase("rebuilding");
  ConsolePrint("\tTrigger Auto Rebuild...\n");
  // In the directory the steps worked on: a shell's "cd" would read a ".."
  // after a link by the letters, not by where the link leads.
  if (CallRebuild(project.identity.directory, &err, rebuild)) {
    ConsolePrint("\t\033[32mRebuild Success.\033[0m\n");
    outcome.rebuilt = true;
  } else if (StopRequested()) {
    outcome.stopped = true;
    return outcome;
  } else {
    ConsolePrint("\t\033[31mRebuild Failed.\033[0m\n");
    ConsoleReason(err);
    outcome.rebuild_failed = true;
  }
  ConsolePrint("Done.\n\n");
  return outcome;
}

// Runs the dependents `jobs` at a time, their output kept in name order (see
// OrderedOutput). Ends the process by the stop signal when one comes.
std::vector<DependentOutcome> RunSideBySide(const TargetMap& targets, int jobs,
                                            const std::filesystem::path& library_source) {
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
  // Before any thread starts, so that only the watcher takes the signals.
  StopSignalWatcher watcher;
  std::vector<DependentOutcome> outcomes(names.size());
  {
    OrderedOutput output(names, ConsoleIsTerminal());
    RunScheduled(
        names.size(), jobs, key_of,
        [&](std::size_t index) {
          output.Started(index);
          std::string err;
          {
            const ScopedConsoleSink sink(output.Block(index));
            outcomes[index] = RunDependent(names[index], *configured[index], projects[index],
                                           library_source, err, RebuildOptions{true});
          }
          output.Finished(index, !outcomes[index].stopped);
        },
        StopRequested);
    output.End();
  }
  if (watcher.signal() != 0) watcher.EndBySignal();
  return outcomes;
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

bool RunDistribution(const TargetMap& targets, int jobs) {
  // Built only once there is something to distribute.
  static const std::filesystem::path& SRC_SO_DIR = LibrarySourceDir();

  std::vector<DependentOutcome> outcomes;
  if (jobs > 1) {
    outcomes = RunSideBySide(targets, jobs, SRC_SO_DIR);
  } else {
    std::string err;
    for (const auto& [name, target] : targets) {
      outcomes.push_back(
          RunDependent(name, target, Resolve(target), SRC_SO_DIR, err, RebuildOptions{}));
    }
  }

  std::int32_t deployments_succeeded = 0;
  std::int32_t deployments_failed = 0;
  std::int32_t rebuilds_succeeded = 0;
  std::int32_t rebuilds_failed = 0;
  for (const DependentOutcome& outcome : outcomes) {
    deployments_succeeded += outcome.deployed ? 1 : 0;
    deployments_failed += outcome.deployment_failed ? 1 : 0;
    rebuilds_succeeded += outcome.rebuilt ? 1 : 0;
    rebuilds_failed += outcome.rebuild_failed ? 1 : 0;
  }

  ConsolePrint("\033[36m==================== Statistics Summary ====================\033[0m\n");
  ConsolePrint(
      "Deployment (Clear+Headers+SO): \033[32m{} Success\033[0m | \033[31m{} Failure\033[0m\n",
      deployments_succeeded, deployments_failed);
  ConsolePrint(
      "Compilation (CallRebuild):     \033[32m{} Success\033[0m | \033[31m{} Failure\033[0m\n",
      rebuilds_succeeded, rebuilds_failed);
  ConsolePrint("\033[36m============================================================\033[0m\n");
  return deployments_failed == 0 && rebuilds_failed == 0;
}
