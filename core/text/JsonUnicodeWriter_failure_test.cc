// write() when an allocation fails (see testsupport/allocation_failure.h). The failure must reach
// the caller, never as a cut-off text, and the thread's next call must give the full text again.

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstddef>
#include <new>
#include <string>
#include <thread>

#include "JsonUnicodeWriter.h"
#include "testsupport/allocation_failure.h"

namespace {

TEST(JsonUnicodeWriterFailureTest, FailedAllocationReachesTheCallerAndTheNextCallIsWhole) {
  Json::Value value;
  value["long"] = std::string(300, 'x');  // the output buffer grows during the call
  value["list"].append("caf\u00e9");
  value["list"].append("\xFF");  // the repair allocates too
  value["n"] = 1.5;
  const std::string expected = JsonUnicodeWriter().write(value);
  ASSERT_EQ(expected.substr(expected.size() - 9), "\"n\":1.5}\n");

  // Each try runs on a new thread, so that its first call grows the thread's
  // output buffer: every allocation of a call gets its turn to fail.
  int failures = 0;
  for (std::size_t n = 1;; ++n) {
    bool failed = false;
    std::string text;
    std::string next_text;
    std::thread([&] {
      JsonUnicodeWriter writer;
      testsupport::FailAllocation(n);
      try {
        text = writer.write(value);
      } catch (const std::bad_alloc&) {
        failed = true;
      }
      testsupport::FailAllocation(0);
      next_text = writer.write(value);
    }).join();
    SCOPED_TRACE(testing::Message() << "allocation " << n << " failing");
    EXPECT_EQ(next_text, expected);
    if (!failed) {
      EXPECT_EQ(text, expected);
      break;
    }
    ++failures;
  }
  EXPECT_GE(failures, 5);  // the copy of the value, the writer, its buffer, the result
}

}  // namespace
