#include <gtest/gtest.h>

#include "desktop/hand_over.h"

namespace velorin::desktop {
namespace {

TEST(HandOver, WhatASecondStartWritesReadsBack) {
  const HandOver sent{{"velorin", "--autostart", "caf\xC3\xA9"}, "/home/racer"};
  auto read = parse_hand_over(write_hand_over(sent));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->arguments, sent.arguments);
  EXPECT_EQ(read->working_folder, sent.working_folder);
  // A folder name that is not UTF-8 is written with replacement characters, never refused.
  auto replaced = parse_hand_over(write_hand_over({{}, "/tmp/\xFF"}));
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->working_folder, "/tmp/\xEF\xBF\xBD");
}

// What another process of the same user may send: none of it is read, and none of it reaches the parser's
// recursion.
TEST(HandOver, AnythingButTheMessageIsUnreadable) {
  const std::string deep_arguments =
      R"({"args":)" + std::string(100'000, '[') + std::string(100'000, ']') + R"(,"cwd":"/"})";
  const std::string at_limit =
      R"({"args":)" + std::string(HAND_OVER_NESTING_LIMIT - 1, '[') + std::string(HAND_OVER_NESTING_LIMIT - 1, ']') +
      R"(,"cwd":"/"})";
  const std::string oversized = R"({"args":[")" + std::string(HAND_OVER_BYTE_LIMIT, 'a') + R"("],"cwd":"/"})";
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"100,000 nested arrays as the arguments", deep_arguments},
      {"1,000,000 opening brackets", std::string(1'000'000, '[')},
      {"nested arrays at the limit, not texts", at_limit},
      {"over 1 MiB", oversized},
      {"not JSON", "velorin --autostart"},
      {"an array", R"([["a"],"/"])"},
      {"an argument that is not a text", R"({"args":["a",1],"cwd":"/"})"},
      {"no working folder", R"({"args":[]})"},
      {"a working folder that is not a text", R"({"args":[],"cwd":null})"},
      {"empty", ""},
  };
  for (const auto& c : cases) EXPECT_FALSE(parse_hand_over(c.bytes)) << c.name;
}

}  // namespace
}  // namespace velorin::desktop
