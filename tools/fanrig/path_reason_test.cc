/*
 * Checks that a plain path stays unquoted, while a newline or a quote makes the path quoted and
 * escaped, keeping the reason on one line.
 */
#include "path_reason.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PathReasonTest, NamesThePathAsTheDryRunDoesOnOneLine) {
  EXPECT_EQ(PathReason("/p/my app/kavowsc/kavo.h", "cannot read", "Permission denied"),
            "/p/my app/kavowsc/kavo.h: cannot read: Permission denied");
  EXPECT_EQ(PathReason("/p/nl\nname.h", "cannot read", "Permission denied"),
            "\"/p/nl\\nname.h\": cannot read: Permission denied");
  EXPECT_EQ(PathReason("/p/say \"hi\"/build", "no rebuild.sh"),
            "\"/p/say \\\"hi\\\"/build\": no rebuild.sh");
}

}  // namespace
