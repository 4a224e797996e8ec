#pragma once

// Test-only: a plain address table that walks every entry, and a driver that
// runs one sequence of operations on IPTable and on the plain table side by
// side, comparing their answers after every step. Used by the differential
// test and by the fuzz target, which feed it random and fuzzer-chosen bytes.

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "DateTime.h"
#include "DateTime_test_support.h"
#include "IPList.h"
#include "IPTable.h"

namespace kavo::testing {

// Addresses in several spellings each, neighbours that are other addresses,
// and texts that are not addresses.
inline const std::vector<std::string>& AddressTexts() {
  static const std::vector<std::string> texts = {
      "10.0.0.1",
      "::ffff:10.0.0.1",
      "::FFFF:10.0.0.1",
      "0:0:0:0:0:ffff:a00:1",
      "::ffff:0A00:0001",  // five spellings of one address
      "::10.0.0.1",        // IPv4-compatible: another address
      "10.0.0.2",
      "::1",
      "0:0:0:0:0:0:0:1",
      "0::0:1",
      "::2",
      "2001:db8::a",
      "2001:DB8:0:0:0:0:0:A",
      "2001:0db8::000a",
      "fe80::1%eth0",
      "fe80::1",
      "localhost",
      "LOCALHOST",
      "010.0.0.1",
      " 10.0.0.1",
      "",
      std::string("::1\0x", 5),
      std::string("10.0.0.1\0", 9)};
  return texts;
}

// The canonical text of an address, as a text-only implementation keeps it:
// inet_pton and inet_ntop, an IPv4-mapped address as its IPv4 text. A text
// that is not an address (a NUL inside included) stays as it is.
inline std::string ReferenceCanonical(const std::string& text) {
  if (text.find('\0') != std::string::npos) return text;
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return text;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return text;
  char out[INET6_ADDRSTRLEN] = {};
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
    inet_ntop(AF_INET, &v4, out, sizeof out);
  } else {
    inet_ntop(AF_INET6, &v6, out, sizeof out);
  }
  return out;
}

// Entries in a vector, every lookup a walk over all of them.
class ReferenceTable {
 public:
  void Appened(std::int64_t moment, const std::vector<std::string>& texts) {
    std::set<std::string> list;
    for (const std::string& text : texts) list.insert(ReferenceCanonical(text));
    for (const auto& entry : entries_) {
      if (entry.first == moment && entry.second == list) return;
    }
    entries_.emplace_back(moment, std::move(list));
  }

  void Update(std::int64_t now) {
    std::erase_if(entries_, [&](const auto& entry) { return entry.first <= now; });
  }

  bool IPExist(const std::string& text) const {
    const std::string canonical = ReferenceCanonical(text);
    for (const auto& entry : entries_) {
      if (entry.second.contains(canonical)) return true;
    }
    return false;
  }

 private:
  std::vector<std::pair<std::int64_t, std::set<std::string>>> entries_;
};

// Two IPTables and their plain twins, changed by operations that the bytes of
// a source choose: Appened, Update at a chosen moment, copy construction and
// assignment between the two (self-assignment included). After every step
// every text of AddressTexts() is looked up in all four.
class DifferentialRun {
 public:
  // Bytes that choose the operations; 0 once they run out.
  using ByteSource = std::function<std::uint8_t()>;

  // Installs a clock of its own for the lifetime of the run.
  DifferentialRun() : clock_(0) {}

  // Runs one operation chosen by `next`. False, with what disagreed in
  // `*fault`, when a table answers otherwise than its plain twin.
  bool Step(const ByteSource& next, std::string* fault) {
    const std::vector<std::string>& texts = AddressTexts();
    const std::uint8_t op = next();
    const int side = op & 1;
    const int other = side ^ 1;
    std::string what;
    switch ((op >> 1) % 5) {
      case 0:
      case 1: {  // Appened: a moment 0..15 and up to three texts
        const std::int64_t moment = next() % 16;
        IPList list;
        std::vector<std::string> added;
        for (int n = next() % 4; n > 0; --n) {
          added.push_back(texts[next() % texts.size()]);
          list.Add(added.back());
        }
        tables_[side]->Appened(DateTime(moment), list);
        references_[side].Appened(moment, added);
        what = "Appened at " + std::to_string(moment);
        break;
      }
      case 2: {  // Update at a moment -1..16
        const std::int64_t now = static_cast<std::int64_t>(next() % 18) - 1;
        clock_.Set(now);
        tables_[side]->Update();
        references_[side].Update(now);
        what = "Update at " + std::to_string(now);
        break;
      }
      case 3:  // copy construction
        tables_[side] = std::make_unique<IPTable>(*tables_[other]);
        references_[side] = references_[other];
        what = "copy";
        break;
      case 4:  // assignment, now and then to itself
        if (next() % 4 == 0) {
          IPTable& same = *tables_[side];
          *tables_[side] = same;
          what = "self-assignment";
        } else {
          *tables_[side] = *tables_[other];
          references_[side] = references_[other];
          what = "assignment";
        }
        break;
    }
    for (int t = 0; t < 2; ++t) {
      for (const std::string& text : texts) {
        if (tables_[t]->IPExist(text) != references_[t].IPExist(text)) {
          *fault = "after " + what + " on table " + std::to_string(side) + ", table " +
                   std::to_string(t) + " IPExist(\"" + text + "\") is " +
                   (references_[t].IPExist(text) ? "false" : "true");
          return false;
        }
      }
    }
    return true;
  }

 private:
  ScopedClockOverride clock_;
  std::unique_ptr<IPTable> tables_[2] = {std::make_unique<IPTable>(), std::make_unique<IPTable>()};
  ReferenceTable references_[2];
};

}  // namespace kavo::testing
