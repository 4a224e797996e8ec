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

Entries EntriesOf(const TargetMap& targets) {
  Entries entries;
  for (const auto& [name, path] : targets) entries.emplace_back(name, path.native());
  return entries;
}

struct Case {
  const char* what;
  std::optional<std::string> content;  // nullopt: no file at all
  Entries expected;
};

const Case kCases[] = {
    // Everything that is rejected gives the empty map.
    {"missing file", std::nullopt, {}},
    {"empty file", "", {}},
    {"only whitespace and comments", "  \n// nothing\n/* here */\n", {}},
    {"syntax error", R"([{"Program": "a", "Path": "/a"},])", {}},
    {"unterminated array", R"([{"Program": "a", "Path": "/a"})", {}},
    {"root object", R"({"Program": "a", "Path": "/a"})", {}},
    {"root string", R"("a")", {}},
    {"empty root array", "[]", {}},
    {"string element beside a good one", R"([{"Program": "a", "Path": "/a"}, "b"])", {}},
    {"number element", R"([{"Program": "a", "Path": "/a"}, 3])", {}},
    {"boolean element", R"([true, {"Program": "a", "Path": "/a"}])", {}},
    {"array element", R"([{"Program": "a", "Path": "/a"}, []])", {}},
    {"array member", R"([{"Program": ["a"], "Path": "/a"}])", {}},
    {"object member", R"([{"Program": "a", "Path": {"p": "/a"}}])", {}},
    {"bad member after good elements",
     R"([{"Program": "a", "Path": "/a"}, {"Program": "b", "Path": []}])",
     {}},
    {"nesting deeper than the reader allows",
     "[" + std::string(5000, '[') + std::string(5000, ']') + "]",
     {}},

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

TEST(DecodeJsonFileTest, ReadsOrRejectsWholeConfiguration) {
  for (const Case& c : kCases) {
    testsupport::TempDir dir;
    const fs::path file = dir / "core_distribute.json";
    if (c.content) testsupport::WriteFile(file, *c.content);
    std::string err;
    EXPECT_EQ(EntriesOf(DecodeJsonFile(file, &err)), c.expected) << c.what;
  }
}

TEST(DecodeJsonFileTest, DirectoryInPlaceOfFileGivesEmptyMap) {
  testsupport::TempDir dir;
  fs::create_directory(dir / "core_distribute.json");
  std::string err;
  EXPECT_TRUE(DecodeJsonFile(dir / "core_distribute.json", &err).empty());
}

TEST(DecodeJsonFileTest, UnreadableFileGivesEmptyMap) {
  testsupport::TempDir dir;
  const fs::path file = dir / "core_distribute.json";
  testsupport::WriteFile(file, R"([{"Program": "a", "Path": "/a"}])");
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  // Root reads anything; the unprivileged user may not read this file.
  std::string err;
  EXPECT_EQ(testsupport::RunAsNobody([&] { return DecodeJsonFile(file, &err).empty() ? 0 : 1; }),
            0);
  // The same file readable: the target is there, so the empty map above came
  // from the denied read.
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  EXPECT_EQ(
      testsupport::RunAsNobody([&] { return DecodeJsonFile(file, &err).size() == 1 ? 0 : 1; }), 0);
}

}  // namespace
