// The core's stateless functions from kThreads threads at once: every thread
// runs the same calls many times and compares each answer with the one the
// main thread got alone beforehand. A function that kept hidden shared state
// (a static buffer, a cached locale, a shared generator) would give wrong
// answers here, or a report under ThreadSanitizer.

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <latch>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crypto/RandomNumberGenerator.h"
#include "testsupport/file_util.h"
#include "testsupport/temp_dir.h"
#include "text/JsonUnicodeWriter.h"
#include "text/WideText.h"
#include "web/PathTraversal.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 200;

// Runs `body(thread_index)` on kThreads threads released together, and
// returns the descriptions of the wrong answers they found (at most a few per
// thread).
std::vector<std::string> RunTogether(
    const std::function<void(int, std::vector<std::string>&)>& body) {
  std::latch start(kThreads);
  std::vector<std::vector<std::string>> faults(kThreads);
  {
    std::vector<std::jthread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        body(t, faults[t]);
      });
    }
  }
  std::vector<std::string> all;
  for (const auto& thread_faults : faults)
    all.insert(all.end(), thread_faults.begin(), thread_faults.end());
  return all;
}

void Note(std::vector<std::string>& faults, const std::string& what) {
  if (faults.size() < 3) faults.push_back(what);
}

const std::vector<std::string> kUrls = {
    "",
    "/index.html",
    "%2e%2e",
    "/a/%2e%2e/b",
    "..%5cconf",
    "/a/../b",
    "%252e%252e%252f",
    "/a/b/./../../c/",
    "%C3%A9%FF",
    "\\a\\b",
    "/a/b?x=/../c",
    "%%41%4",
    "/../../etc/hosts",
    "..\\x",
    "a//b//../c",
};

TEST(ThreadsTest, UrlFunctionsGiveTheSingleThreadedAnswers) {
  struct Answer {
    std::string decoded;
    PathTraversal::UrlSafetyStatus status;
    std::string normalized;
  };
  std::vector<Answer> expected;
  expected.reserve(kUrls.size());
  for (const std::string& url : kUrls) {
    expected.push_back({PathTraversal::UrlDecode(url), PathTraversal::AnalyzeUrlTraversal(url),
                        PathTraversal::NormalizeUrlPath(url)});
  }

  const auto faults = RunTogether([&](int, std::vector<std::string>& faults) {
    for (int round = 0; round < kRounds; ++round) {
      for (std::size_t i = 0; i < kUrls.size(); ++i) {
        if (PathTraversal::UrlDecode(kUrls[i]) != expected[i].decoded)
          Note(faults, "UrlDecode " + kUrls[i]);
        if (PathTraversal::AnalyzeUrlTraversal(kUrls[i]) != expected[i].status) {
          Note(faults, "AnalyzeUrlTraversal " + kUrls[i]);
        }
        if (PathTraversal::NormalizeUrlPath(kUrls[i]) != expected[i].normalized) {
          Note(faults, "NormalizeUrlPath " + kUrls[i]);
        }
      }
    }
  });
  EXPECT_TRUE(faults.empty()) << testing::PrintToString(faults);
}

TEST(ThreadsTest, IsSafePathGivesTheSingleThreadedAnswersOnARealTree) {
  // root/www is the base; it holds a file, a directory, a link out of the tree
  // and a link to a place inside it; root/www2 is a sibling.
  testsupport::TempDir root;
  const std::filesystem::path www = root / "www";
  testsupport::WriteFile(www / "index.html", "<p>hi</p>");
  testsupport::WriteFile(www / "sub" / "page.html", "<p>sub</p>");
  testsupport::WriteFile(root / "www2" / "x", "outside");
  std::filesystem::create_directory_symlink("/etc", www / "out");
  std::filesystem::create_directory_symlink(www / "sub", www / "in");

  const std::vector<std::filesystem::path> requests = {
      "index.html", "",           ".",          "sub/../index.html", "missing/dir/file",
      "..foo",      www / "a",    "..",         "../etc/hosts",      "sub/../../x",
      "../www2/x",  "/etc/hosts", "out/passwd", "in/page.html",      "..\\x",
  };
  std::vector<char> expected;
  expected.reserve(requests.size());
  for (const auto& request : requests) {
    expected.push_back(static_cast<char>(PathTraversal::IsSafePath(www, request)));
  }
  // The tree must give both answers, or the comparison proves little.
  ASSERT_NE(std::count(expected.begin(), expected.end(), 1), 0);
  ASSERT_NE(std::count(expected.begin(), expected.end(), 0), 0);

  const auto faults = RunTogether([&](int, std::vector<std::string>& faults) {
    for (int round = 0; round < kRounds / 4; ++round) {
      for (std::size_t i = 0; i < requests.size(); ++i) {
        if (PathTraversal::IsSafePath(www, requests[i]) != static_cast<bool>(expected[i])) {
          Note(faults, "IsSafePath " + requests[i].string());
        }
      }
    }
  });
  EXPECT_TRUE(faults.empty()) << testing::PrintToString(faults);
}

TEST(ThreadsTest, SecureRandomHexGivesDistinctWellFormedTokens) {
  std::mutex mutex;
  std::set<std::string> tokens;
  const auto faults = RunTogether([&](int, std::vector<std::string>& faults) {
    std::vector<std::string> mine;
    for (int round = 0; round < kRounds; ++round) {
      std::string token = RandomNumberGenerator::SecureRandomHex(16);
      if (token.size() != 32 || token.find_first_not_of("0123456789ABCDEF") != std::string::npos) {
        Note(faults, "SecureRandomHex gave '" + token + "'");
      }
      mine.push_back(std::move(token));
    }
    const std::lock_guard lock(mutex);
    tokens.insert(mine.begin(), mine.end());
  });
  EXPECT_TRUE(faults.empty()) << testing::PrintToString(faults);
  // 128 random bits each: a repeat means two calls shared their bytes.
  EXPECT_EQ(tokens.size(), std::size_t{kThreads} * kRounds);
}

TEST(ThreadsTest, OneSharedJsonWriterGivesTheSingleThreadedText) {
  std::vector<Json::Value> values;
  values.emplace_back();
  values.emplace_back("caf\u00e9");
  values.emplace_back("bad \xFF\xED\xA0\x80 bytes");  // goes through the repair
  Json::Value object;
  object["a"].append(1);
  object["a"].append(2.5);
  object["k\xC0"] = "line\nfeed";
  object["nested"]["list"] = Json::Value(Json::arrayValue);
  object["nested"]["big"] = Json::UInt64{18446744073709551615ULL};
  values.push_back(object);

  JsonUnicodeWriter writer;
  std::vector<std::string> expected;
  expected.reserve(values.size());
  for (const Json::Value& value : values) expected.push_back(writer.write(value));

  // Besides the shared writer each thread has one of its own; both use the
  // thread's one output buffer, in turn.
  const auto faults = RunTogether([&](int, std::vector<std::string>& faults) {
    JsonUnicodeWriter own;
    for (int round = 0; round < kRounds; ++round) {
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (writer.write(values[i]) != expected[i]) Note(faults, "write " + expected[i]);
        const std::size_t other = values.size() - 1 - i;
        if (own.write(values[other]) != expected[other]) Note(faults, "own " + expected[other]);
      }
    }
  });
  EXPECT_TRUE(faults.empty()) << testing::PrintToString(faults);
}

TEST(ThreadsTest, ConvertWStringToUtf8GivesTheSingleThreadedText) {
  const std::vector<std::wstring> texts = {
      L"",
      L"ascii",
      L"caf\u00e9",
      L"\U0001F600 and \u4E2D",
      std::wstring(L"zero\0after", 10),
      std::wstring(1, static_cast<wchar_t>(0xD800)),
      std::wstring(1, static_cast<wchar_t>(0x110000)),
  };
  std::vector<std::string> expected;
  expected.reserve(texts.size());
  for (const std::wstring& text : texts) expected.push_back(kavo::ConvertWStringToUtf8(text));

  const auto faults = RunTogether([&](int, std::vector<std::string>& faults) {
    for (int round = 0; round < kRounds; ++round) {
      for (std::size_t i = 0; i < texts.size(); ++i) {
        if (kavo::ConvertWStringToUtf8(texts[i]) != expected[i])
          Note(faults, "convert " + expected[i]);
      }
    }
  });
  EXPECT_TRUE(faults.empty()) << testing::PrintToString(faults);
}

}  // namespace
