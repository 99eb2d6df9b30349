/*
 * Checks home_list. HOME comes first, then the KORVO_EXTRA_HOMES entries, split on colons and
 * trimmed of ASCII and Unicode spaces. Empty entries, duplicates and entries holding invalid UTF-8
 * are dropped.
 */
#include "sessions/homes.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace korvo {

TEST(HomeList, HomeThenTrimmedExtrasWithoutDuplicates) {
  setenv("HOME", "/h/one", 1);
  setenv("KORVO_EXTRA_HOMES", " /h/two :: /h/one:\xE3\x80\x80/h/three\xC2\xA0", 1);
  EXPECT_EQ(home_list(), (std::vector<std::string>{"/h/one", "/h/two", "/h/three"}));
  setenv("KORVO_EXTRA_HOMES", "\xff/bad", 1);
  EXPECT_EQ(home_list(), (std::vector<std::string>{"/h/one"}));
  unsetenv("KORVO_EXTRA_HOMES");
}

}  // namespace korvo
