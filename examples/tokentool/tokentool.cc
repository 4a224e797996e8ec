// tokentool: a session gate. It reads an allow table of client addresses, each
// list held until its expiry, drops the lists that have lapsed, and answers for
// each client address whether it is allowed; an allowed client gets a fresh
// session token.
//
//   tokentool TABLE [ADDRESS...]
//
// The addresses are the arguments after TABLE, or the lines of standard input
// when there are none. Exit status: 0 when every address was answered, 1 when
// the table cannot be read or no token can be made, 2 for a usage error.

#include <cstddef>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>
#include <kavowsc/crypto/RandomNumberGenerator.h>
#include <kavowsc/net/DateTime.h>
#include <kavowsc/net/IPTable.h>
#include <kavowsc/text/WideText.h>

#include "allow_table.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: tokentool TABLE [ADDRESS...]\n"
    "Reads the allow table TABLE (lines of \"<seconds> <address>...\": each list is\n"
    "held for <seconds> from now), drops the lists that have lapsed, and answers for\n"
    "each ADDRESS (or each line of standard input when none is given) whether it is\n"
    "allowed. An allowed client gets a new session token.\n";

// Random bytes in one session token: 32 hexadecimal characters.
constexpr std::size_t kTokenBytes = 16;

// The labels are kept as wide text, as the server's messages are, and written
// out as UTF-8.
const std::string& Arrow() {
  static const std::string text = kavo::ConvertWStringToUtf8(L"\u2192");
  return text;
}
const std::string& AllowedLabel() {
  static const std::string text = kavo::ConvertWStringToUtf8(L"\u2714 allowed, session token");
  return text;
}
const std::string& RefusedLabel() {
  static const std::string text = kavo::ConvertWStringToUtf8(L"\u2718 refused: not listed");
  return text;
}

// Answers for one client address. Returns false when no token could be made.
bool Answer(IPTable& table, const std::string& address) {
  if (!table.IPExist(address)) {
    fmt::print("{:<22} {} {}\n", address, Arrow(), RefusedLabel());
    return true;
  }
  const std::string token = RandomNumberGenerator::SecureRandomHex(kTokenBytes);
  if (token.empty()) {
    fmt::print(stderr, "tokentool: no session token could be made for {}\n", address);
    return false;
  }
  fmt::print("{:<22} {} {} {}\n", address, Arrow(), AllowedLabel(), token);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr, "{}", kUsage);
    return 2;
  }
  const std::string_view table_file = argv[1];
  if (table_file == "-h" || table_file == "--help") {
    fmt::print("{}", kUsage);
    return 0;
  }

  std::ifstream in{std::string(table_file)};
  if (!in) {
    fmt::print(stderr, "tokentool: cannot open the allow table {}\n", table_file);
    return 1;
  }
  IPTable table;
  if (const std::size_t bad_line = ReadAllowTable(in, DateTime::Now(), table); bad_line != 0) {
    fmt::print(stderr, "tokentool: {} line {}: expected \"<seconds> <address>...\"\n", table_file,
               bad_line);
    return 1;
  }
  table.Update();

  std::vector<std::string> addresses(argv + 2, argv + argc);
  if (addresses.empty()) {
    for (std::string line; std::getline(std::cin, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) addresses.push_back(line);
    }
  }
  for (const std::string& address : addresses) {
    if (!Answer(table, address)) return 1;
  }
  return 0;
}
