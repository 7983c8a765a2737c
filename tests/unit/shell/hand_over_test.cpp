#include <gtest/gtest.h>

#include "shell/single_instance.h"

using ruri::shell::decode_hand_over;
using ruri::shell::encode_hand_over;
using ruri::shell::HandOver;

TEST(HandOver, TextRoundTripAndCutting) {
  HandOver sent{"/home/ana", {"/usr/bin/zader-odor-desktop", "zader-odor://connect"}};
  EXPECT_EQ(encode_hand_over(sent), "/home/ana|/usr/bin/zader-odor-desktop|zader-odor://connect");
  HandOver read = decode_hand_over(encode_hand_over(sent));
  EXPECT_EQ(read.working_directory, sent.working_directory);
  EXPECT_EQ(read.arguments, sent.arguments);
  // An argument holding "|" arrives as several arguments.
  EXPECT_EQ(decode_hand_over("/w|prog|a|b").arguments, (std::vector<std::string>{"prog", "a", "b"}));
  EXPECT_EQ(decode_hand_over("/w").arguments, std::vector<std::string>{});
  EXPECT_EQ(decode_hand_over("/w|").arguments, std::vector<std::string>{""});
}
