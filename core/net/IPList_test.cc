/*
 * Tests that IPList treats the spellings of one address as one entry, keeps other texts as exact
 * strings, and orders lists by their canonical contents; every lookup case is run both through Add
 * and through the initializer-list constructor.
 */
#include "IPList.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(IPListTest, MatchesAddressesAsAddressesAndOtherTextExactly) {
  struct Case {
    std::string added, asked;
    bool found;
  };
  const Case cases[] = {
      {"10.0.0.1", "10.0.0.1", true},
      {"10.0.0.1", "10.0.0.2", false},
      {"::1", "0:0:0:0:0:0:0:1", true},
      {"0:0:0:0:0:0:0:1", "::1", true},
      {"2001:DB8::A", "2001:db8:0:0:0:0:0:a", true},
      {"::ffff:10.0.0.1", "10.0.0.1", true},
      {"10.0.0.1", "::ffff:10.0.0.1", true},
      {"10.0.0.1", "::FFFF:0a00:0001", true},
      // An IPv4-compatible address is another address than the IPv4 one.
      {"10.0.0.1", "::10.0.0.1", false},
      {"::1", "::2", false},
      // Texts that are not addresses are kept as given.
      {"localhost", "localhost", true},
      {"localhost", "LOCALHOST", false},
      {"fe80::1%eth0", "fe80::1%eth0", true},
      {"fe80::1%eth0", "fe80::1", false},
      {"010.0.0.1", "10.0.0.1", false},
      {"010.0.0.1", "010.0.0.1", true},
      {" 10.0.0.1", "10.0.0.1", false},
      // inet_pton stops at a NUL; a text holding one is not an address.
      {std::string("::1\0x", 5), "::1", false},
      {"::1", std::string("::1\0x", 5), false},
      {std::string("10.0.0.1\0", 9), std::string("10.0.0.1\0", 9), true},
      {"", "", true},
      {"10.0.0.1", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("added '" + c.added + "', asked '" + c.asked + "'");
    IPList list;
    list.Add(c.added);
    EXPECT_EQ(list.Exist(c.asked), c.found);
    // The constructor must store each text exactly as Add does.
    EXPECT_EQ(IPList{c.added}.Exist(c.asked), c.found);
  }
}

TEST(IPListTest, EmptyListHoldsNothing) { EXPECT_FALSE(IPList().Exist("10.0.0.1")); }

TEST(IPListTest, ListsCompareByCanonicalAddresses) {
  // "0:0::1" is "::1", and the mapped and plain IPv4 spellings collapse into one address, so three
  // texts give the same two entries as the left-hand list.
  EXPECT_EQ((IPList{"::1", "10.0.0.1"}), (IPList{"0:0::1", "::ffff:10.0.0.1", "10.0.0.1"}));
  EXPECT_FALSE((IPList{"::1"}) < (IPList{"0::1"}));
  EXPECT_FALSE((IPList{"0::1"}) < (IPList{"::1"}));

  const IPList a{"10.0.0.1"};
  const IPList b{"10.0.0.2"};
  // The two addresses differ only in their last byte, 1 against 2; an empty list is a prefix of
  // any other and so sorts first.
  EXPECT_TRUE(a < b);
  EXPECT_FALSE(b < a);
  EXPECT_TRUE(IPList() < a);
  EXPECT_FALSE(a < IPList());
}

}  // namespace
