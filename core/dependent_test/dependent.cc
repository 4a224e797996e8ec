// A dependent program of the core: it sees only the staged header tree and
// libkavowsc.so. Each module contributes a few calls through its public header;
// the program prints one line per failed call and exits with 1 if there was any.

#include <kavowsc/crypto/RandomNumberGenerator.h>
#include <kavowsc/net/IPTable.h>
#include <kavowsc/text/JsonUnicodeWriter.h>
#include <kavowsc/text/WideText.h>
#include <kavowsc/web/PathTraversal.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// Number of failed checks; main turns it into the exit status.
int failures = 0;

// Reports and counts a failure but carries on, so one run lists every failing call rather than
// stopping at the first.
void Expect(bool ok, const char* what) {
  if (!ok) {
    std::printf("FAILED: %s\n", what);
    ++failures;
  }
}

void UseWeb() {
  using PathTraversal::UrlSafetyStatus;
  Expect(PathTraversal::InlineHasTraversalPattern("a/../b"), "web: InlineHasTraversalPattern");
  Expect(PathTraversal::UrlDecode("%41%62c") == "Abc", "web: UrlDecode");
  Expect(PathTraversal::HasPathTraversalPattern("..%5cx"), "web: HasPathTraversalPattern");
  // "%2e%2e" decodes to "..", so the parent step hides behind percent escapes and must be classed
  // as evasive rather than literal.
  Expect(PathTraversal::AnalyzeUrlTraversal("/a/%2e%2e/b") == UrlSafetyStatus::EvasiveTraversal,
         "web: AnalyzeUrlTraversal");
  Expect(PathTraversal::ToString(UrlSafetyStatus::LiteralTraversal) == "LiteralTraversal",
         "web: ToString");
  // Traced: "." is dropped, the two ".." remove "b" and then "a", leaving "/c" without the
  // trailing slash.
  Expect(PathTraversal::NormalizeUrlPath("/a/b/./../../c/") == "/c", "web: NormalizeUrlPath");
  // A relative path below the root must pass, and one climbing out with "../" must not.
  const std::filesystem::path root = std::filesystem::temp_directory_path();
  Expect(PathTraversal::IsSafePath(root, "x/y") && !PathTraversal::IsSafePath(root, "../x"),
         "web: IsSafePath");
}

void UseNet() {
  IPTable table;
  // Stamps are microseconds, so 60'000'000 puts the expiry one minute ahead and Update() keeps the
  // entry.
  const std::int64_t in_a_minute = DateTime::Now().GetTimeStamp() + 60'000'000;
  table.Appened(DateTime(in_a_minute), IPList{"::ffff:192.0.2.1"});
  table.Update();
  Expect(table.IPExist("192.0.2.1") && !table.IPExist("192.0.2.2"), "net: IPTable");
}

void UseCrypto() {
  const std::string token = RandomNumberGenerator::SecureRandomHex(16);
  // The check demands 32 characters, drawn only from upper-case hex digits.
  Expect(token.size() == 32 && token.find_first_not_of("0123456789ABCDEF") == std::string::npos,
         "crypto: SecureRandomHex");
}

void UseText() {
  Json::Value value;
  value["a"] = "caf\u00e9";
  // The accented letter must come out as the raw UTF-8 bytes C3 A9, not as an escape, and the text
  // must end with a newline.
  Expect(JsonUnicodeWriter().write(value) == "{\"a\":\"caf\xC3\xA9\"}\n",
         "text: JsonUnicodeWriter");
  Expect(kavo::ConvertWStringToUtf8(L"caf\u00e9") == "caf\xC3\xA9", "text: ConvertWStringToUtf8");
}

}  // namespace

int main() {
  UseWeb();
  UseNet();
  UseCrypto();
  UseText();
  if (failures == 0) std::printf("dependent: all calls into libkavowsc.so passed\n");
  return failures == 0 ? 0 : 1;
}
