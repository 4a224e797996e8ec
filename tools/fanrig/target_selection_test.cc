/*
 * Checks that selection follows the map's key order and drops repeated names, and that unknown
 * names are reported once each, before the list of held names.
 */
#include "target_selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(TargetSelectionTest, KeepsNameOrderAndCountsARepeatedNameOnce) {
  // An element that is not run is selected as any other: its run says why.
  const TargetMap all = {{"a", {"/pa", ""}}, {"b", {"/pb", ""}}, {"c", {"", "no \"Path\""}}};
  std::vector<std::string> unknown;
  // Asked for c, a, c, the result holds a, then c once, matching key order.
  const TargetMap selected = SelectTargets(all, {"c", "a", "c"}, &unknown);
  EXPECT_EQ(selected, (TargetMap{{"a", {"/pa", ""}}, {"c", {"", "no \"Path\""}}}));
  EXPECT_TRUE(unknown.empty());
}

TEST(TargetSelectionTest, NamesEachUnknownNameOnceAndWhatTheConfigurationHolds) {
  const TargetMap all = {{"gateway", {"/g", ""}}, {"urlcheck", {"/u", ""}}};
  std::vector<std::string> unknown;
  // x repeats and gateway is found, so only x and y remain unknown, in the order first given.
  SelectTargets(all, {"x", "gateway", "y", "x"}, &unknown);
  EXPECT_EQ(unknown, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(UnknownNameReasons(unknown, "/r/c.json", all),
            (std::vector<std::string>{"no dependent named 'x' in /r/c.json",
                                      "no dependent named 'y' in /r/c.json",
                                      "the dependents it holds: 'gateway', 'urlcheck'"}));
}

}  // namespace
