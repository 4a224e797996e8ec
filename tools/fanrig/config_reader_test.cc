/*
 * Tests the configuration reader end to end through real files in a temporary directory. A table
 * of cases drives one test that writes a file, decodes it and compares the result. Each case gives
 * a file content (or no file), the expected name-to-path entries and, for a rejected
 * configuration, the one-line reason. Separate tests cover a directory in place of the file and a
 * file the unprivileged user may not open; the latter is checked by a child run through
 * RunAsNobody that reports by status. The last test passes a warnings vector and compares each
 * warning's WarningText line and each target's refusal.
 */
#include "config_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"
#include "testsupport/unprivileged.h"

namespace {

namespace fs = std::filesystem;
using Entries = std::vector<std::pair<std::string, std::string>>;

// Flattens the map into (name, project directory) pairs in the map's byte-wise name order, so one
// expectation checks order and contents together; refusals are not part of these pairs.
Entries EntriesOf(const TargetMap& targets) {
  Entries entries;
  for (const auto& [name, target] : targets)
    entries.emplace_back(name, target.project_dir.native());
  return entries;
}

// An empty `expected` marks a rejected configuration, and only then is `reason` compared.
struct Case {
  const char* what;
  std::optional<std::string> content;  // nullopt: no file at all
  Entries expected;
  std::string reason = "";  // for an empty map: the reason after "<file>: "
};

const Case kCases[] = {
    // Everything that is rejected gives the empty map.
    {"missing file", std::nullopt, {}, "cannot open: No such file or directory"},
    {"empty file", "", {}, "line 1, column 1: Syntax error: value, object or array expected."},
    {"only whitespace and comments",
     "  \n// nothing\n/* here */\n",
     {},
     "line 4, column 1: Syntax error: value, object or array expected."},
    {"syntax error",
     "[{\"Program\": \"a\",\n  \"Path\": \"/a\"},]",
     {},
     "line 2, column 17: Syntax error: value, object or array expected."},
    {"unterminated array",
     R"([{"Program": "a", "Path": "/a"})",
     {},
     "line 1, column 32: Missing ',' or ']' in array declaration"},
    {"root object",
     R"({"Program": "a", "Path": "/a"})",
     {},
     "the root value is an object, not an array"},
    {"root string", R"("a")", {}, "the root value is a string, not an array"},
    {"empty root array", "[]", {}, "the array lists no targets"},
    {"string element beside a good one",
     R"([{"Program": "a", "Path": "/a"}, "b"])",
     {},
     "element 2 is a string, not an object"},
    {"number element",
     R"([{"Program": "a", "Path": "/a"}, 3])",
     {},
     "element 2 is a number, not an object"},
    {"boolean element",
     R"([true, {"Program": "a", "Path": "/a"}])",
     {},
     "element 1 is a boolean, not an object"},
    {"array element",
     R"([{"Program": "a", "Path": "/a"}, []])",
     {},
     "element 2 is an array, not an object"},
    {"array member",
     R"([{"Program": ["a"], "Path": "/a"}])",
     {},
     "member \"Program\" of element 1 is an array, not a string"},
    {"object member",
     R"([{"Program": "a", "Path": {"p": "/a"}}])",
     {},
     "member \"Path\" of element 1 is an object, not a string"},
    {"bad member after good elements",
     R"([{"Program": "a", "Path": "/a"}, {"Program": "b", "Path": []}])",
     {},
     "member \"Path\" of element 2 is an array, not a string"},
    {"nesting deeper than the reader allows",
     "[" + std::string(5000, '[') + std::string(5000, ']') + "]",
     {},
     "cannot be read as JSON: Exceeded stackLimit in readValue()."},

    // Accepted configurations.
    {"two targets, sorted by name",
     R"([{"Program": "b", "Path": "/p/b"}, {"Program": "a", "Path": "/p/a"}])",
     {{"a", "/p/a"}, {"b", "/p/b"}}},
    {"byte-wise order: upper case first, empty name first",
     R"([{"Program": "b", "Path": "1"}, {"Program": "B", "Path": "2"},
         {"Path": "3"}, {"Program": "a", "Path": "4"}])",
     {{"", "3"}, {"B", "2"}, {"a", "4"}, {"b", "1"}}},
    {"comments before, between and after",
     "// targets\n/* block */ [\n  {\"Program\": \"a\", \"Path\": \"/a\"}, // first\n"
     "  /* second */ {\"Path\": \"/b\", \"Program\": \"b\"}\n] // end\n/* tail */",
     {{"a", "/a"}, {"b", "/b"}}},
    {"first of two duplicates wins",
     R"([{"Program": "a", "Path": "/first"}, {"Program": "a", "Path": "/second"}])",
     {{"a", "/first"}}},
    {"missing members read as empty; a second nameless one is dropped",
     R"([{"Path": "/x"}, {"Program": "n"}, {"Path": "/y"}])",
     {{"", "/x"}, {"n", ""}}},
    {"null element is an empty target",
     R"([null, {"Program": "a", "Path": "/a"}])",
     {{"", ""}, {"a", "/a"}}},
    {"null members", R"([{"Program": null, "Path": null}])", {{"", ""}}},
    {"number and boolean names",
     R"([{"Program": 7, "Path": "/7"}, {"Program": true, "Path": "/t"},
         {"Program": -2.5, "Path": "/r"}, {"Program": false, "Path": 12}])",
     {{"-2.5", "/r"}, {"7", "/7"}, {"false", "12"}, {"true", "/t"}}},
    {"other members ignored, names case-sensitive",
     R"([{"program": "x", "Program": "a", "PATH": "/no", "Path": "/a", "Extra": [1, {}]}])",
     {{"a", "/a"}}},
    {"relative path stays as written",
     R"([{"Program": "a", "Path": "../deps/./a/"}])",
     {{"a", "../deps/./a/"}}},
    {"escapes and UTF-8 decoded",
     R"([{"Program": "caf\u00e9 \"q\"", "Path": "/t\tab/caf\u00e9"}])",
     {{"caf\xc3\xa9 \"q\"", "/t\tab/caf\xc3\xa9"}}},
    {"text after the root array is not examined",
     R"([{"Program": "a", "Path": "/a"}] trailing, {not json)",
     {{"a", "/a"}}},
};

// A fresh directory per case, so the missing-file case finds no file left by an earlier case.
TEST(DecodeJsonFileTest, ReadsOrRejectsWholeConfiguration) {
  for (const Case& c : kCases) {
    testsupport::TempDir dir;
    const fs::path file = dir / "core_distribute.json";
    // With no content no file is written, and open fails with ENOENT, giving "cannot open: No such
    // file or directory".
    if (c.content) testsupport::WriteFile(file, *c.content);
    std::string err;
    // Called without warnings, so only the map and the reason are checked here.
    EXPECT_EQ(EntriesOf(DecodeJsonFile(file, &err)), c.expected) << c.what;
    if (c.expected.empty()) {
      // The reason starts with the path exactly as native() gives it, then ": ".
      EXPECT_EQ(err, file.native() + ": " + c.reason) << c.what;
    }
  }
}

// Opening a directory read-only succeeds; the first read fails with EISDIR, so the reason says
// "cannot read" rather than "cannot open".
TEST(DecodeJsonFileTest, DirectoryInPlaceOfFileGivesEmptyMap) {
  testsupport::TempDir dir;
  fs::create_directory(dir / "core_distribute.json");
  std::string err;
  EXPECT_TRUE(DecodeJsonFile(dir / "core_distribute.json", &err).empty());
  EXPECT_EQ(err, (dir / "core_distribute.json").native() + ": cannot read: Is a directory");
}

TEST(DecodeJsonFileTest, UnreadableFileGivesEmptyMap) {
  testsupport::TempDir dir;
  const fs::path file = dir / "core_distribute.json";
  testsupport::WriteFile(file, R"([{"Program": "a", "Path": "/a"}])");
  // 0600 leaves only the owner able to read the file.
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  // Root reads anything; the unprivileged user may not read this file.
  // The child reports through its status whether it saw the expected reason.
  const std::string denied = file.native() + ": cannot open: Permission denied";
  // Status 1 means a map came out despite the denial; 2 means some other reason. Only 0 passes.
  EXPECT_EQ(testsupport::RunAsNobody([&] {
              std::string err;
              // The whole file is one element, so a denied open is the only way to get an empty
              // map here.
              if (!DecodeJsonFile(file, &err).empty()) return 1;
              return err == denied ? 0 : 2;
            }),
            0);
  // The same file readable: the target is there, so the empty map above came
  // from the denied read.
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  std::string err;
  // The single element "a" gives exactly one target.
  EXPECT_EQ(
      testsupport::RunAsNobody([&] { return DecodeJsonFile(file, &err).size() == 1 ? 0 : 1; }), 0);
}

}  // namespace

// The warnings for slips that a configuration is read with all the same, and
// the refusal of each element that names no usable project directory.
TEST(DecodeJsonFileTest, WarnsAboutSlipsAndRefusesElementsWithoutAUsablePath) {
  // `present` exists and `absent` does not; the reader accepts both, as existence is left to the
  // run.
  testsupport::TempDir dir;
  const fs::path file = dir / "core_distribute.json";
  const std::string present = (dir / "a").native();
  fs::create_directory(present);
  const std::string absent = (dir / "gone").native();
  // Builds the text WarnAboutElement gives for a member spelt in the wrong case; `element` is
  // "position (quoted name)", as WarningText writes it.
  const auto ignored = [](const std::string& element, const std::string& member,
                          const std::string& meant) {
    return "element " + element + ": member \"" + member + "\" is ignored: only \"" + meant +
           "\" is read (names are case-sensitive)";
  };
  // Builds the text Refusal gives for an element with no usable "Path".
  const auto refused = [](const std::string& element, const std::string& what) {
    return "element " + element + ": " + what + ": not run, as it names no project directory";
  };

  // In the wrong-case case, element 2 has only "PROGRAM" and "PaTh", so it reads as name "" with
  // no path. It gets a "PROGRAM" warning, while "PaTh" appears only in its refusal. Its refusal
  // sorts before "a"'s empty one, because "" orders first. Element 1's warnings come "path" before
  // "program", in the order getMemberNames returns the member names.
  const struct {
    const char* what;
    std::string content;
    Entries expected;
    std::vector<std::string> warnings;
    std::vector<std::string> refusals;  // of the targets, in name order
  } cases[] = {
      {"no slip",
       R"([{"Program": "a", "Path": ")" + present + R"("}])",
       {{"a", present}},
       {},
       {""}},
      {"no Path", R"([{"Program": "a"}])", {{"a", ""}}, {}, {refused("1 (\"a\")", "no \"Path\"")}},
      {"an empty Path, a null one, a number and a boolean",
       R"([{"Program": "a", "Path": ""}, {"Program": "b", "Path": null},
           {"Program": "c", "Path": 5}, {"Program": "d", "Path": true}])",
       {{"a", ""}, {"b", ""}, {"c", "5"}, {"d", "true"}},
       {},
       {refused("1 (\"a\")", "empty \"Path\""), refused("2 (\"b\")", "\"Path\" is null, not text"),
        refused("3 (\"c\")", "\"Path\" is a number, not text"),
        refused("4 (\"d\")", "\"Path\" is a boolean, not text")}},
      {"members in the wrong case, beside the right ones or not",
       R"([{"program": "x", "Program": "a", "path": "/p", "Path": ")" + present +
           R"("}, {"PROGRAM": "y", "PaTh": ")" + present + R"("}])",
       {{"", ""}, {"a", present}},
       {ignored("1 (\"a\")", "path", "Path"), ignored("1 (\"a\")", "program", "Program"),
        ignored("2 (\"\")", "PROGRAM", "Program")},
       {refused("2 (\"\")", "no \"Path\" (the member \"PaTh\" is not read: spell it \"Path\")"),
        ""}},
      {"a name given again, however its element is written",
       R"([{"Program": "a", "Path": ")" + present + R"("}, {"Program": "b", "Path": ")" + present +
           R"("}, {"Program": "a", "path": "/p"}, {"Program": "a"}])",
       {{"a", present}, {"b", present}},
       {"element 3 (\"a\"): same \"Program\" as element 1: this element is ignored",
        "element 4 (\"a\"): same \"Program\" as element 1: this element is ignored"},
       {"", ""}},
      {"a Path that does not exist is the run's to refuse",
       R"([{"Program": "a", "Path": ")" + absent +
           R"("}, {"Program": "b", "Path": "no/such/dir"}])",
       {{"a", absent}, {"b", "no/such/dir"}},
       {},
       {"", ""}},
      {"names that would break the line are written as JSON strings",
       R"([{"Program": "tab\there \"q\" back\\ caf\u00e9\u0001"}])",
       {{"tab\there \"q\" back\\ caf\xc3\xa9\x01", ""}},
       {},
       {refused("1 (\"tab\\there \\\"q\\\" back\\\\ caf\xc3\xa9\\u0001\")", "no \"Path\"")}},
      {"a configuration that fails gives no warnings", R"([{"Program": "a"}, "b"])", {}, {}, {}},
  };
  // Every case rewrites the same file, so each read sees only that case's content.
  for (const auto& c : cases) {
    testsupport::WriteFile(file, c.content);
    std::string err;
    // A stale entry checks that the vector is replaced on each read. In the failing last case the
    // early return leaves it cleared rather than keeping "stale".
    std::vector<ConfigWarning> warnings = {{9, "stale", "from an earlier read"}};
    const TargetMap targets = DecodeJsonFile(file, &err, &warnings);
    EXPECT_EQ(EntriesOf(targets), c.expected) << c.what;
    std::vector<std::string> lines;
    lines.reserve(warnings.size());
    // Comparing full lines also checks the JSON quoting of names, as in the case with a tab,
    // quotes and a control character.
    for (const ConfigWarning& warning : warnings) lines.push_back(WarningText(warning));
    EXPECT_EQ(lines, c.warnings) << c.what;
    std::vector<std::string> refusals;
    // Refusals come out in the map's name order, not element order, matching the `refusals` field.
    for (const auto& [name, target] : targets) refusals.push_back(target.refusal);
    EXPECT_EQ(refusals, c.refusals) << c.what;
  }
}
