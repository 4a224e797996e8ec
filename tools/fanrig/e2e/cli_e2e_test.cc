// The real fanrig binary on real trees: running dependents by name, --list,
// --dry-run (which must leave every file and time stamp alone and foretell what
// the real run that follows does), --exit-code, and the bash completion and
// manual page that are installed with it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "command_line.h"
#include "console.h"
#include "e2e_fixture.h"
#include "testsupport/file_util.h"
#include "testsupport/run_command.h"
#include "testsupport/temp_dir.h"

namespace {

using namespace fanrig_e2e;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::WriteFile;

const fs::path kShareDir = FANRIG_SHARE_DIR;

// Every entry below `root` (links not followed) with what a change would
// alter: its kind, its content or link target and its modification time.
std::map<std::string, std::string> StampedTree(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    EXPECT_EQ(::lstat(entry.path().c_str(), &st), 0) << entry.path();
    std::string value = std::to_string(st.st_mtim.tv_sec) + "." +
                        std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ino);
    if (entry.is_symlink()) {
      value += " link:" + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      value += " dir";
    } else {
      value += " file:" + ReadFile(entry.path());
    }
    tree[entry.path().lexically_relative(root).string()] = value;
  }
  tree.erase("stderr.txt");  // where the runs' standard error goes
  return tree;
}

// The kind and content of every entry below `root`: what a run changes.
std::map<std::string, std::string> ContentTree(const fs::path& root) {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  if (!fs::exists(root, ec)) return tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    tree[entry.path().lexically_relative(root).string()] = entry.is_symlink() ? "link"
                                                           : entry.is_directory()
                                                               ? "dir"
                                                               : "file:" + ReadFile(entry.path());
  }
  return tree;
}

// What a run did to one directory of a dependent, as dry-run lines: "A x"
// for a file it made, "M x" for a file whose content or kind it changed and
// "D x" for an entry it removed ("D x/" for a directory, whose own entries are
// then not named).
std::set<std::string> ChangeLines(const std::string& prefix,
                                  const std::map<std::string, std::string>& before,
                                  const std::map<std::string, std::string>& after) {
  std::set<std::string> lines;
  for (const auto& [path, value] : after) {
    const auto old = before.find(path);
    if (value == "dir") continue;
    if (old == before.end()) {
      lines.insert("A " + prefix + path);
    } else if (old->second != value) {
      lines.insert("M " + prefix + path);
    }
  }
  for (const auto& [path, value] : before) {
    if (after.contains(path)) continue;
    const std::string parent = fs::path(path).parent_path().string();
    if (!parent.empty() && !after.contains(parent)) continue;  // inside a removed directory
    lines.insert("D " + prefix + path + (value == "dir" ? "/" : ""));
  }
  return lines;
}

class CliTest : public FixtureCoreTest {
 protected:
  void SetUp() override {
    FixtureCoreTest::SetUp();
    if (HasFatalFailure()) return;
    WriteStandardCore();
  }

  // A dependent below the work directory whose rebuild script leaves a mark
  // and then runs `script`.
  fs::path MakeProject(const std::string& name, const std::string& script = "exit 0\n") {
    fs::path project = work_ / name;
    WriteFile(project / "build/rebuild.sh", "touch rebuilt\n" + script);
    return project;
  }

  RunOutput Run(const std::string& arguments = "", const std::string& prefix = "") {
    return RunFanrig(work_.path(), work_ / "stderr.txt", arguments, prefix);
  }
};

// The output of a successful target with the standard core deployed.
std::string Succeeded(const std::string& name) {
  return Deployed(name, kCoreHeaderCount, kCoreLibraryCount) + Configuring() + kStatusCleared +
         kRebuildSuccess + kDone;
}

// ---------------------------------------------------------------------------
// Dependents by name.

TEST_F(CliTest, NamedDependentsRunAloneInNameOrderAsInAFullRun) {
  const fs::path a = MakeProject("a"), b = MakeProject("b"), c = MakeProject("c");
  WriteConfig({{"c", c.native()}, {"b", b.native()}, {"a", a.native()}});
  // Out of order and repeated: each runs once, in name order.
  const RunOutput named = Run("c a c");
  EXPECT_EQ(named.exit_code, 0);
  EXPECT_EQ(named.out, Succeeded("a") + Succeeded("c") + Summary(2, 0, 2, 0));
  EXPECT_TRUE(fs::exists(a / "build/rebuilt"));
  EXPECT_TRUE(fs::exists(c / "build/rebuilt"));
  EXPECT_FALSE(fs::exists(b / "build/rebuilt"));
  EXPECT_FALSE(fs::exists(b / "kavowsc"));

  // The same bytes as a full run over a configuration of just those two.
  const fs::path a2 = MakeProject("a2"), c2 = MakeProject("c2");
  WriteConfig({{"a", a2.native()}, {"c", c2.native()}});
  EXPECT_EQ(Run().out, named.out);

  // "--" lets a name that looks like an option or a path through.
  const fs::path odd = MakeProject("odd");
  WriteConfig({{"-n", odd.native()}, {"a/b", a.native()}});
  EXPECT_EQ(Run("-- -n").out, Succeeded("-n") + Summary(1, 0, 1, 0));
}

TEST_F(CliTest, CombinedShortOptionsAndAttachedValuesMeanWhatTheirSeparateFormsMean) {
  const fs::path a = MakeProject("a"), b = MakeProject("b");
  WriteConfig({{"a", a.native()}, {"b", b.native()}});
  const RunOutput separate = Run("-n -c -j 2 b");
  EXPECT_EQ(separate.exit_code, 0);
  EXPECT_NE(separate.out.find("Dry run:"), std::string::npos) << separate.out;
  for (const char* arguments : {"-ncj2 b", "b -cn --jobs=2", "-nc -j2 -- b"}) {
    const RunOutput combined = Run(arguments);
    EXPECT_EQ(combined.exit_code, 0) << arguments;
    EXPECT_EQ(combined.out, separate.out) << arguments;
    EXPECT_EQ(combined.err, separate.err) << arguments;
  }
  EXPECT_FALSE(fs::exists(b / "build/rebuilt"));  // all of them dry runs
}

TEST_F(CliTest, AnUnknownNameTouchesNothingAndSaysWhatTheConfigurationHolds) {
  const fs::path a = MakeProject("a"), b = MakeProject("b");
  WriteConfig({{"b", b.native()}, {"a", a.native()}});
  const RunOutput run = Run("a nope b other nope");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "fanrig: no dependent named 'nope' in " + kConfig.native() +
                         "\n"
                         "fanrig: no dependent named 'other' in " +
                         kConfig.native() +
                         "\n"
                         "fanrig: the dependents it holds: 'a', 'b'\n");
  for (const fs::path& project : {a, b}) {
    EXPECT_EQ(Names(project), std::set<std::string>{"build"});
    EXPECT_EQ(Names(project / "build"), std::set<std::string>{"rebuild.sh"});
  }
  // A dry run refuses the same way.
  EXPECT_EQ(Run("-n nope").exit_code, 2);
}

TEST_F(CliTest, AConfigurationWithoutTargetsPrintsWhatItAlwaysPrinted) {
  WriteFile(kConfig, "[ ]");
  for (const char* arguments : {"a", "-n", "-n a"}) {
    const RunOutput run = Run(arguments);
    EXPECT_EQ(run.exit_code, 0) << arguments;
    EXPECT_EQ(run.out, kConfigFailed) << arguments;
    EXPECT_EQ(run.err, "fanrig: " + kConfig.native() + ": the array lists no targets\n")
        << arguments;
  }
  EXPECT_EQ(Run("--exit-code a").exit_code, 1);
  EXPECT_EQ(Run("--exit-code").exit_code, 1);
  // --list has nothing to list.
  const RunOutput list = Run("--list");
  EXPECT_EQ(list.exit_code, 1);
  EXPECT_EQ(list.out, "");
  EXPECT_EQ(list.err, "fanrig: " + kConfig.native() + ": the array lists no targets\n");
}

// ---------------------------------------------------------------------------
// --list.

TEST_F(CliTest, ListPrintsNameAndDirectoryInRunOrderWithoutTheLock) {
  WriteConfig({{"zeta", "/srv/zeta"}, {"alpha", "relative/alpha"}, {"zeta", "/srv/other"}});
  // Another run holds the configuration all the while: --list neither waits
  // nor touches anything.
  const RunOutput run = Run("--list", "flock -x " + Quoted(kConfig) + " ");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "alpha\trelative/alpha\nzeta\t/srv/zeta\n");
  // The slips are named on standard error, as before a run.
  EXPECT_EQ(run.err,
            "fanrig: warning: element 3 (\"zeta\"): same \"Program\" as element 1: this element is "
            "ignored\n");
  EXPECT_FALSE(fs::exists(work_ / "relative"));
}

// ---------------------------------------------------------------------------
// -f/--config and --core.

// The output of a successful target that gets `headers` headers and
// `libraries` libraries.
std::string SucceededWith(const std::string& name, int headers, int libraries) {
  return Deployed(name, headers, libraries) + Configuring() + kStatusCleared + kRebuildSuccess +
         kDone;
}

TEST_F(CliTest, ASecondConfigurationForTheSameCoreIsReadInstead) {
  const fs::path a = MakeProject("a"), s = MakeProject("s");
  WriteConfig({{"a", a.native()}});
  // A relative configuration is found from the working directory.
  WriteFile(work_ / "staging.json", ConfigText({{"s", s.native()}}));

  for (const char* option :
       {"-f staging.json", "--config staging.json", "--config=staging.json", "-fstaging.json"}) {
    const RunOutput run = Run(option);
    EXPECT_EQ(run.exit_code, 0) << option;
    EXPECT_EQ(run.out, Succeeded("s") + Summary(1, 0, 1, 0)) << option;
    EXPECT_EQ(run.err, "") << option;
  }
  EXPECT_EQ(ReadFile(s / "kavowsc/kavo.h"), kCoreHeader);
  EXPECT_EQ(ReadFile(s / "so/libkavo.so"), kCoreLibrary);
  EXPECT_EQ(Names(a), std::set<std::string>{"build"});  // the core's own list is not read

  EXPECT_EQ(Run("--list -f staging.json").out, "s\t" + s.native() + "\n");
  const RunOutput preview = Run("-n --config staging.json", "NO_COLOR=1 ");
  EXPECT_EQ(preview.out, "[s] " + s.native() + "\n\tup to date\n\twould run " +
                             (s / "build/rebuild.sh").native() +
                             "\n\nDry run: 0 would change, 1 up to date, 0 would fail\n");
  // An unknown name is looked for in the configuration read.
  EXPECT_EQ(Run("-f staging.json a").err,
            "fanrig: no dependent named 'a' in staging.json\n"
            "fanrig: the dependents it holds: 's'\n");

  // The lock is on the project, not on the configuration read: a run that
  // holds either configuration does not hold it up, one on its project does.
  const std::string hold = "; sleep 0.3; ";
  RunOutput run = Run("-f staging.json", "(flock -x staging.json sleep 1 &)" + hold);
  EXPECT_EQ(run.err, "");
  run = Run("-f staging.json", "(flock -x " + Quoted(s) + " sleep 1 &)" + hold);
  EXPECT_EQ(run.err, "fanrig: waiting for another run to finish (lock on project " +
                         fs::canonical(s).native() + ")\n");
  EXPECT_EQ(run.out, Succeeded("s") + Summary(1, 0, 1, 0));

  // A configuration that cannot be read is reported as the core's own is.
  run = Run("-f missing.json");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, kConfigFailed);
  EXPECT_EQ(run.err, "fanrig: missing.json: cannot open: No such file or directory\n");
  EXPECT_EQ(Run("--exit-code -f missing.json").exit_code, 1);
  run = Run("--list -f missing.json");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "fanrig: missing.json: cannot open: No such file or directory\n");
  EXPECT_EQ(Names(a), std::set<std::string>{"build"});
}

TEST_F(CliTest, ACoreElsewhereIsDistributedFromItsOwnBuildDirectory) {
  // Another core, its own header, library and configuration.
  const fs::path core = work_ / "core2";
  WriteFile(core / "build/kavowsc/other.h", "other core\n");
  WriteFile(core / "build/so/libother.so", "other library");
  const fs::path a = MakeProject("a"), b = MakeProject("b"), s = MakeProject("s");
  WriteConfig({{"a", a.native()}});
  WriteFile(core / "build/core_distribute.json", ConfigText({{"b", b.native()}}));
  WriteFile(work_ / "staging.json", ConfigText({{"s", s.native()}}));

  RunOutput run = Run("--core core2");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, SucceededWith("b", 1, 1) + Summary(1, 0, 1, 0));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(Names(b / "kavowsc"), std::set<std::string>{"other.h"});
  EXPECT_EQ(Names(b / "so"), std::set<std::string>{"libother.so"});
  EXPECT_EQ(Names(a), std::set<std::string>{"build"});

  // With --config, that core goes to the dependents of the file named.
  run = Run("--core=" + Quoted(core) + " -f staging.json");
  EXPECT_EQ(run.out, SucceededWith("s", 1, 1) + Summary(1, 0, 1, 0));
  EXPECT_EQ(ReadFile(s / "kavowsc/other.h"), "other core\n");

  // The core's own header tree is never emptied, whichever core it is.
  WriteFile(core / "build/core_distribute.json", ConfigText({{"core", (core / "build").native()}}));
  run = Run("--core core2");
  EXPECT_EQ(run.out,
            Processing("core") + ClearFailed(core / "build/kavowsc") + Summary(0, 1, 0, 0));
  const std::string not_emptied = (core / "build/kavowsc").native() +
                                  ": not emptied: it is, lies inside or contains the core's own "
                                  "header tree core2/build/kavowsc";
  EXPECT_EQ(run.err,
            "fanrig: " + not_emptied + "\nfanrig: core: clear failed: " + not_emptied + "\n");
  EXPECT_EQ(ReadFile(core / "build/kavowsc/other.h"), "other core\n");

  // --help and --version show the paths in effect.
  EXPECT_EQ(Run("--core core2 --help").out, HelpText("core2/build/core_distribute.json", "core2"));
  EXPECT_EQ(Run("-f staging.json --help").out, HelpText("staging.json", kCoreRoot.native()));
  const std::string version = Run("--version --core=core2 -f staging.json").out;
  EXPECT_NE(version.find("\ncore root: core2\nconfiguration: staging.json\n"), std::string::npos)
      << version;

  // A core that is not a directory is a command line not understood.
  for (const auto& [argument, reason] :
       {std::pair<std::string, std::string>{"--core nowhere",
                                            "--core nowhere: No such file or directory"},
        {"--core=staging.json", "--core staging.json: Not a directory"},
        {"--list --core nowhere", "--core nowhere: No such file or directory"}}) {
    run = Run(argument);
    EXPECT_EQ(run.exit_code, 2) << argument;
    EXPECT_EQ(run.out, "") << argument;
    EXPECT_EQ(run.err, "fanrig: " + reason + "\n" + UsageText()) << argument;
  }
  EXPECT_EQ(Names(a), std::set<std::string>{"build"});
}

// ---------------------------------------------------------------------------
// Warnings for slips in the configuration.

TEST_F(CliTest, EachSlipIsWarnedAboutAndTheRunIsOtherwiseTheSame) {
  const fs::path a = MakeProject("a"), b = MakeProject("b");
  const std::string path_a = JsonString(a.native());
  const std::string path_b = JsonString(b.native());
  const struct {
    const char* what;
    std::string slip;   // the configuration with the slip
    std::string clean;  // one that a run treats the same, without it
    std::string warning;
  } cases[] = {
      {"a member in the wrong case",
       "[{\"Program\": \"a\", \"Path\": " + path_a + ", \"path\": \"/elsewhere\"}]",
       "[{\"Program\": \"a\", \"Path\": " + path_a + "}]",
       "element 1 (\"a\"): member \"path\" is ignored: only \"Path\" is read (names are "
       "case-sensitive)"},
      {"a name given again",
       "[{\"Program\": \"a\", \"Path\": " + path_a + "}, {\"Program\": \"a\", \"Path\": " + path_b +
           "}]",
       "[{\"Program\": \"a\", \"Path\": " + path_a + "}]",
       "element 2 (\"a\"): same \"Program\" as element 1: this element is ignored"},
  };
  for (const auto& c : cases) {
    for (const char* options : {"", "-n", "--list"}) {
      WriteFile(kConfig, c.slip);
      const RunOutput slipped = RunFanrig(a, work_ / "stderr.txt", options);
      WriteFile(kConfig, c.clean);
      const RunOutput clean = RunFanrig(a, work_ / "stderr.txt", options);
      const std::string what = std::string(c.what) + " " + options;
      EXPECT_EQ(slipped.out, clean.out) << what;
      EXPECT_EQ(slipped.exit_code, clean.exit_code) << what;
      EXPECT_EQ(slipped.err, "fanrig: warning: " + c.warning + "\n" + clean.err) << what;
    }
  }
  EXPECT_FALSE(fs::exists(b / "kavowsc"));  // the element given again was ignored

  // An element without a usable "Path", and a "Path" that does not exist, are
  // refused rather than warned about: guard_e2e_test.cc.
}

// ---------------------------------------------------------------------------
// --dry-run.

class DryRunTest : public CliTest {
 protected:
  // Five dependents, each showing another part of a preview:
  //   fresh    nothing deployed yet: every header and library is added;
  //   stale    one header changed, one header and a folder of old ones gone
  //            from the core, a link where a header goes, one library changed;
  //   current  exactly what a run writes;
  //   blocked  kavowsc is a file: the clear fails;
  //   noscript up to date, but without build/rebuild.sh.
  void SetUp() override {
    CliTest::SetUp();
    if (HasFatalFailure()) return;
    fresh_ = MakeProject("fresh");
    stale_ = MakeProject("stale");
    WriteFile(stale_ / "kavowsc/kavo.h", kCoreHeader);
    WriteFile(stale_ / "kavowsc/net/ip_table.h", "#pragma once\nclass OldTable;\n");
    WriteFile(stale_ / "kavowsc/gone.h", "gone");
    WriteFile(stale_ / "kavowsc/old/a.h", "a");
    WriteFile(stale_ / "kavowsc/old/deeper/b.h", "b");
    fs::create_symlink("../kavo.h", stale_ / "kavowsc/net/link.h");
    WriteFile(stale_ / "so/libkavo.so", kCoreLibrary);
    WriteFile(stale_ / "so/libkavo_net.so", std::string(kNetLibrary.size(), 'x'));
    WriteFile(stale_ / "so/own.so", "the dependent's own library stays");
    current_ = MakeProject("current");
    WriteFile(current_ / "kavowsc/kavo.h", kCoreHeader);
    WriteFile(current_ / "kavowsc/net/ip_table.h", kNetHeader);
    WriteFile(current_ / "so/libkavo.so", kCoreLibrary);
    WriteFile(current_ / "so/libkavo_net.so", kNetLibrary);
    blocked_ = MakeProject("blocked");
    WriteFile(blocked_ / "kavowsc", "not a directory");
    noscript_ = work_ / "noscript";
    fs::create_directories(noscript_);
    fs::copy(current_ / "kavowsc", noscript_ / "kavowsc", fs::copy_options::recursive);
    fs::copy(current_ / "so", noscript_ / "so", fs::copy_options::recursive);
    WriteConfig({{"stale", stale_.native()},
                 {"noscript", noscript_.native()},
                 {"fresh", fresh_.native()},
                 {"current", current_.native()},
                 {"blocked", blocked_.native()}});
  }

  std::string Block(const std::string& name, const fs::path& project,
                    const std::vector<std::string>& lines) {
    std::string text = "[\033[35m" + name + "\033[0m] " + project.native() + "\n";
    for (const std::string& line : lines) text += "\t" + line + "\n";
    return text;
  }
  static std::string Rebuild(const fs::path& project) {
    return "would run " + (project / "build/rebuild.sh").native();
  }
  static std::string Fails(const std::string& step, const std::string& reason) {
    return "\033[31mwould fail to " + step + ": " + reason + "\033[0m";
  }

  fs::path fresh_, stale_, current_, blocked_, noscript_;
};

TEST_F(DryRunTest, ForetellsTheRunAndChangesNothing) {
  const std::map<std::string, std::string> before = StampedTree(work_.path());
  const std::string added = "\033[32mA\033[0m ";
  const std::string changed = "\033[33mM\033[0m ";
  const std::string removed = "\033[31mD\033[0m ";

  const RunOutput run = Run("--dry-run");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(
      run.out,
      Block("blocked", blocked_,
            {Fails("clear", (blocked_ / "kavowsc").native() + ": cannot clear: Not a directory")}) +
          Block("current", current_, {"up to date", Rebuild(current_)}) +
          Block("fresh", fresh_,
                {added + "kavowsc/kavo.h", added + "kavowsc/net/ip_table.h",
                 added + "so/libkavo.so", added + "so/libkavo_net.so", Rebuild(fresh_)}) +
          Block("noscript", noscript_,
                {"up to date",
                 Fails("rebuild", (noscript_ / "build").native() + ": no rebuild.sh")}) +
          Block("stale", stale_,
                {removed + "kavowsc/gone.h", changed + "kavowsc/net/ip_table.h",
                 removed + "kavowsc/net/link.h", removed + "kavowsc/old/",
                 changed + "so/libkavo_net.so", Rebuild(stale_)}) +
          "\nDry run: 2 would change, 1 up to date, 2 would fail\n");
  // Not a byte, time stamp or inode changed, and no script ran.
  EXPECT_EQ(StampedTree(work_.path()), before);

  // NO_COLOR drops the colours and nothing else; --exit-code reports the changes.
  const RunOutput plain = Run("-n --exit-code", "NO_COLOR=1 ");
  EXPECT_EQ(plain.exit_code, 1);
  EXPECT_EQ(plain.out, WithoutColourSequences(run.out));
  EXPECT_EQ(StampedTree(work_.path()), before);

  // The lines match what the real run that follows does to each dependent.
  std::map<std::string, std::set<std::string>> foretold;
  {
    std::istringstream lines(plain.out);
    std::string line, name;
    for (std::string line; std::getline(lines, line);) {
      std::smatch match;
      if (std::regex_match(line, match, std::regex(R"(\[(.*)\] .*)"))) name = match[1];
      if (std::regex_match(line, match, std::regex("\t([AMD] .*)")))
        foretold[name].insert(match[1]);
    }
  }
  std::map<std::string, std::map<std::string, std::string>> headers, libraries;
  const std::map<std::string, fs::path> projects = {
      {"current", current_}, {"fresh", fresh_}, {"noscript", noscript_}, {"stale", stale_}};
  for (const auto& [name, project] : projects) {
    headers[name] = ContentTree(project / "kavowsc");
    libraries[name] = ContentTree(project / "so");
  }
  Run();
  for (const auto& [name, project] : projects) {
    std::set<std::string> done =
        ChangeLines("kavowsc/", headers[name], ContentTree(project / "kavowsc"));
    done.merge(ChangeLines("so/", libraries[name], ContentTree(project / "so")));
    EXPECT_EQ(done, foretold[name]) << name;
  }

  // Once the run is done, only the failing ones are left: the rest is up to date.
  const RunOutput again = Run("-n current fresh stale", "NO_COLOR=1 ");
  EXPECT_NE(again.out.find("\nDry run: 0 would change, 3 up to date, 0 would fail\n"),
            std::string::npos)
      << again.out;
  EXPECT_EQ(Run("-n --exit-code current fresh stale").exit_code, 0);
}

TEST_F(DryRunTest, WaitsForARunningFanrigButNotForAnotherDryRun) {
  const std::string waiting = "fanrig: waiting for another run to finish (lock on project " +
                              fs::canonical(current_).native() + ")\n";
  // The project's lock held as a run holds it, and as a dry run holds it, for a moment.
  const std::string hold_exclusive = "(flock -x " + Quoted(current_) + " sleep 1 &) ; sleep 0.3; ";
  const std::string hold_shared = "(flock -s " + Quoted(current_) + " sleep 1 &) ; sleep 0.3; ";
  RunOutput run = Run("-n current", hold_exclusive);
  EXPECT_EQ(run.err, waiting);
  EXPECT_NE(run.out.find("up to date"), std::string::npos) << run.out;
  run = Run("-n current", hold_shared);
  EXPECT_EQ(run.err, "");
  // A real run waits for a dry run.
  run = Run("current", hold_shared);
  EXPECT_EQ(run.err, waiting);
}

// ---------------------------------------------------------------------------
// --exit-code.

TEST_F(CliTest, ExitCodeTellsAFailedStepFromAGoodRunWithoutChangingTheOutput) {
  const fs::path good = MakeProject("good");
  const fs::path bad = MakeProject("bad", "exit 3\n");
  const fs::path blocked = MakeProject("blocked");
  WriteFile(blocked / "kavowsc", "not a directory");
  WriteConfig({{"good", good.native()}, {"bad", bad.native()}, {"blocked", blocked.native()}});
  const struct {
    std::string arguments;
    int status;
  } cases[] = {
      {"good", 0},
      {"--exit-code good", 0},
      {"bad", 0},
      {"--exit-code bad", 1},      // a rebuild failed
      {"blocked --exit-code", 1},  // a deployment failed
      {"--exit-code", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.arguments).exit_code, c.status) << c.arguments;
  }
  // The flag changes the status alone.
  EXPECT_EQ(Run("--exit-code good bad").out, Run("good bad").out);
}

// ---------------------------------------------------------------------------
// The bash completion and the manual page.

// Runs `script` in a plain bash that has sourced the completion; its output.
std::string InCompletionShell(const std::string& script) {
  const testsupport::CommandResult result = RunCommand(
      "bash --norc --noprofile -c " +
      QuoteForShell("source " + Quoted(kShareDir / "fanrig.bash") + " && " + script) + " 2>&1");
  EXPECT_EQ(result.exit_code, 0) << result.output;
  return result.output;
}

// What the completion offers for `words` typed after the program, the cursor
// at the end of the last one: one answer a line, as it would be inserted.
std::string Complete(const std::vector<std::string>& words) {
  std::string array = Quoted(kFixtureBinary);
  for (const std::string& word : words) array += " " + QuoteForShell(word);
  return InCompletionShell("COMP_WORDS=(" + array +
                           ") && COMP_CWORD=" + std::to_string(words.size()) +
                           " && _fanrig && printf '%s\\n' \"${COMPREPLY[@]}\"");
}

TEST_F(CliTest, CompletionOffersOptionsAndConfiguredNamesInAPlainBash) {
  WriteConfig({{"urlcheck", "/u"}, {"gateway", "/g"}, {"tokentool", "/t"}});
  EXPECT_EQ(Complete({""}), "gateway\ntokentool\nurlcheck\n");
  EXPECT_EQ(Complete({"t"}), "tokentool\n");
  EXPECT_EQ(Complete({"--d"}), "--dry-run\n");
  EXPECT_EQ(Complete({"--l"}), "--list\n");
  EXPECT_EQ(Complete({"--co"}), "--config\n--core\n--color\n");
  // --list stands alone, beside the path and output options only.
  EXPECT_EQ(Complete({"-n", "--"}),
            "--dry-run\n--checksum\n--verbose\n--exit-code\n--jobs\n--report\n--config\n--core\n"
            "--color\n--no-progress\n--\n");
  EXPECT_EQ(Complete({"-j", ""}), testsupport::RunCommand("nproc").output);
  EXPECT_EQ(Complete({"-nj", ""}), testsupport::RunCommand("nproc").output);
  EXPECT_EQ(Complete({"-j", "2", "g"}), "gateway\n");
  EXPECT_EQ(Complete({"--core", "/c", "--l"}), "--list\n");
  EXPECT_EQ(Complete({"--color=never", "--no-progress", "--l"}), "--list\n");
  EXPECT_EQ(Complete({"--color", "=", "never", "--l"}), "--list\n");
  EXPECT_EQ(Complete({"-v", "--l"}), "\n");
  EXPECT_EQ(Complete({"--report", "r.jsonl", "--l"}), "\n");
  EXPECT_EQ(Complete({"--report", "r.jsonl", "g"}), "gateway\n");
  // The values of --color, whether bash breaks the word at "=" or not.
  EXPECT_EQ(Complete({"--color=a"}), "--color=always\n--color=auto\n");
  EXPECT_EQ(Complete({"--color", "="}), "always\nauto\nnever\n");
  EXPECT_EQ(Complete({"--color", "=", "n"}), "never\n");
  EXPECT_EQ(Complete({"-n", "g"}), "gateway\n");
  EXPECT_EQ(Complete({"--", "-"}), "\n");  // after "--" only names; none begins with "-"
  EXPECT_EQ(Complete({"--list", ""}), "\n");
  EXPECT_EQ(Complete({"--list", "--c"}), "--config\n--core\n--color\n");
}

TEST_F(CliTest, CompletionInsertsEveryNameAsItMustBeTyped) {
  const std::vector<std::string> names = {"my app",     "it's",        "-dash", "web/api",
                                          "say \"hi\"", "back\\slash", "plain"};
  std::vector<Target> targets;
  targets.reserve(names.size());
  for (const std::string& name : names) targets.push_back({name, "/p"});
  WriteConfig(targets);
  // Quoted for the shell; "--" goes before a name the command line would
  // otherwise refuse.
  EXPECT_EQ(Complete({""}),
            "-- -dash\n"
            "back\\\\slash\n"
            "it\\'s\n"
            "my\\ app\n"
            "plain\n"
            "say\\ \\\"hi\\\"\n"
            "-- web/api\n");
  EXPECT_EQ(Complete({"my\\ a"}), "my\\ app\n");
  EXPECT_EQ(Complete({"we"}), "-- web/api\n");
  EXPECT_EQ(Complete({"-"}).substr(0, 10), "--dry-run\n");
  EXPECT_NE(Complete({"-"}).find("\n-- -dash\n"), std::string::npos);
  // After "--" nothing needs to go before them.
  EXPECT_EQ(Complete({"--", "-"}), "-dash\n");
  EXPECT_EQ(Complete({"-n", "--", "web"}), "web/api\n");
  // Inside an open quote, readline adds the rest and closes the quote.
  EXPECT_EQ(Complete({"'it"}), "it'\\''s\n");
  EXPECT_EQ(Complete({"\"say"}), "say \\\"hi\\\"\n");
  EXPECT_EQ(Complete({"'my"}), "my app\n");

  // Some answer, typed back into a shell, gives the very name (after the "--").
  for (const std::string& name : names) {
    const std::string answers = Complete({name.substr(0, 1)});
    bool found = false;
    std::istringstream lines(answers);
    for (std::string candidate; std::getline(lines, candidate);) {
      // printf takes "--" as one more argument to print.
      const std::string typed = InCompletionShell("printf '%s\\n' " + candidate);
      found |= typed == name + "\n" || typed == "--\n" + name + "\n";
    }
    EXPECT_TRUE(found) << name << ": " << answers;
  }
}

TEST_F(CliTest, CompletionReadsTheNamesOfTheConfigurationAndCoreNamed) {
  WriteConfig({{"own", "/o"}});
  WriteFile(work_ / "staging file.json", ConfigText({{"staged", "/s"}}));
  const fs::path core = work_ / "core2";
  WriteFile(core / "build/core_distribute.json", ConfigText({{"elsewhere", "/e"}}));
  WriteFile(core / "build/kavowsc/k.h", "");
  const std::string staging = (work_ / "staging file.json").native();
  EXPECT_EQ(Complete({""}), "own\n");
  EXPECT_EQ(Complete({"-f", QuoteForShell(staging), ""}), "staged\n");
  EXPECT_EQ(Complete({"--config=" + QuoteForShell(staging), "-n", ""}), "staged\n");
  // Bash breaks words at "=": "--config" "=" "FILE".
  EXPECT_EQ(Complete({"--config", "=", QuoteForShell(staging), ""}), "staged\n");
  EXPECT_EQ(Complete({"--core", Quoted(core), ""}), "elsewhere\n");
  EXPECT_EQ(Complete({"--core", Quoted(core), "-f", QuoteForShell(staging), "s"}), "staged\n");
  EXPECT_EQ(Complete({"--core", (work_ / "nowhere").native(), ""}), "\n");
  // Combined short options, the last one -f.
  EXPECT_EQ(Complete({"-nf", QuoteForShell(staging), ""}), "staged\n");
  EXPECT_EQ(Complete({"-nf" + QuoteForShell(staging), ""}), "staged\n");
  // The report file is no configuration.
  EXPECT_EQ(Complete({"--report", QuoteForShell(staging), ""}), "own\n");

  // The values themselves: a file for -f, a directory for --core.
  EXPECT_EQ(Complete({"-f", (work_ / "sta").native()}), staging + "\n");
  EXPECT_EQ(Complete({"--config=" + (work_ / "sta").native()}), "--config=" + staging + "\n");
  EXPECT_EQ(Complete({"--report", (work_ / "sta").native()}), staging + "\n");
  EXPECT_EQ(Complete({"--report=" + (work_ / "sta").native()}), "--report=" + staging + "\n");
  EXPECT_EQ(Complete({"--core", (work_ / "co").native()}), core.native() + "\n");
  EXPECT_EQ(Complete({"--core", "=", (work_ / "st").native()}), "\n");  // not a directory
}

TEST_F(CliTest, CompletionDecodesNamesThatTheListQuotes) {
  // A name holding a tab, a newline, a double quote, a backslash or a byte
  // that is not printable may be listed C-style in double quotes; both forms
  // give the name itself.
  const std::string decoded = InCompletionShell(
      "for line in 'plain name\t/p' $'\"my\\\\ttab\"\t/p' $'\"two\\\\nlines\"\t\"/p\\\\n\"' "
      "$'\"q\\\\\"uote\\\\\\\\\"\t/p' $'\"caf\\\\303\\\\251\"\t/p' $'\"\\\\\"lead\"\t/p'; do "
      "_fanrig_listed_name \"$line\" name; printf '%q\\n' \"$name\"; done");
  EXPECT_EQ(decoded,
            "plain\\ name\n"
            "$'my\\ttab'\n"
            "$'two\\nlines'\n"
            "q\\\"uote\\\\\n"
            "caf\xc3\xa9\n"
            "\\\"lead\n");
}

// The README's indented blocks (four spaces), each as its lines without the
// indent.
std::vector<std::vector<std::string>> IndentedBlocks(const std::string& text) {
  std::vector<std::vector<std::string>> blocks;
  std::istringstream lines(text);
  bool in_block = false;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("    ")) {
      in_block = false;
      continue;
    }
    if (!in_block) blocks.emplace_back();
    in_block = true;
    blocks.back().push_back(line.substr(4));
  }
  return blocks;
}

std::string JoinLines(std::vector<std::string>::const_iterator begin,
                      std::vector<std::string>::const_iterator end) {
  std::string text;
  for (auto it = begin; it != end; ++it) text += *it + "\n";
  return text;
}

TEST_F(CliTest, TheReadmeShowsTheUsageAndCommandLineErrorsOfTheRealBinary) {
  const std::string readme = ReadFile(kShareDir / "../../../README.md");
  const std::string help = Run("--help").out;
  const std::string usage = help.substr(0, help.find("\n\n") + 1);
  EXPECT_EQ(usage, UsageText());
  int usages = 0, errors = 0;
  for (const std::vector<std::string>& block : IndentedBlocks(readme)) {
    if (block.front().starts_with("usage: fanrig ")) {
      EXPECT_EQ(JoinLines(block.begin(), block.end()), usage);
      ++usages;
    }
    // "$ fanrig ARGUMENTS" and what a command line not understood prints.
    if (block.front().starts_with("$ fanrig ") && block.size() > 1 &&
        block[1].starts_with("fanrig: unknown argument")) {
      const std::string arguments = block.front().substr(std::string("$ fanrig ").size());
      const RunOutput run = Run(arguments);
      EXPECT_EQ(run.exit_code, 2) << arguments;
      EXPECT_EQ(run.out, "") << arguments;
      EXPECT_EQ(run.err, JoinLines(block.begin() + 1, block.end())) << arguments;
      ++errors;
    }
  }
  EXPECT_GE(usages, 1);
  EXPECT_GE(errors, 1);
}

TEST_F(CliTest, ManualPageIsCleanAndNamesEveryOptionOfTheHelp) {
  const fs::path page = kShareDir / "fanrig.1";
  const testsupport::CommandResult groff =
      RunCommand("groff -man -ww -z " + Quoted(page) + " 2>&1");
  EXPECT_EQ(groff.exit_code, 0);
  EXPECT_EQ(groff.output, "");

  // Every option the help lists appears in the page, where "-" is written "\-".
  const std::string help = Run("--help").out;
  std::string text = ReadFile(page);
  text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
  const std::regex option(R"((^|[ ,\[|])(--?[a-z][a-z-]*|--)(?=[ ,\]|\n=\[]))");
  int found = 0;
  for (std::sregex_iterator it(help.begin(), help.end(), option), end; it != end; ++it) {
    const std::string name = (*it)[2];
    EXPECT_NE(text.find(name), std::string::npos) << name;
    ++found;
  }
  EXPECT_GE(found, 11);  // -n --dry-run --exit-code --list -h --help --version -v --verbose ...
}

}  // namespace
