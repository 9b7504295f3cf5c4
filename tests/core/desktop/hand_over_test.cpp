/*
 * Checks how a second start passes its arguments and working folder to the program already
 * running. The tests follow that path in order: a message is written and parsed back, malformed
 * messages are refused, the bytes of an answer become a HandOverAttempt, and a series of attempts
 * becomes a SecondStart with its exit code. The retry test takes its attempts from scripted queues
 * and counts the pauses instead of waiting through them.
 */
#include <gtest/gtest.h>

#include <deque>

#include "desktop/hand_over.h"

namespace velorin::desktop {
namespace {

TEST(HandOver, WhatASecondStartWritesReadsBack) {
  // The line break inside the last argument has to leave the writer escaped; written raw, it would
  // be found before the one that ends the message.
  const HandOver sent{{"velorin", "--autostart", "caf\xC3\xA9", "two\nlines"}, "/home/racer"};
  const std::string message = write_hand_over(sent);
  // One line, so the running side knows it has all of it while the connection stays open.
  EXPECT_EQ(message.find('\n'), message.size() - 1);
  auto read = parse_hand_over(message);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->arguments, sent.arguments);
  EXPECT_EQ(read->working_folder, sent.working_folder);
  // A folder name that is not UTF-8 is written with replacement characters, never refused.
  auto replaced = parse_hand_over(write_hand_over({{}, "/tmp/\xFF"}));
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->working_folder, "/tmp/\xEF\xBF\xBD");
  // What an earlier version sends, without the line end, still reads.
  EXPECT_TRUE(parse_hand_over(R"({"args":["velorin"],"cwd":"/"})"));
}

// What another process of the same user may send: none of it is read, and none of it reaches the parser's
// recursion.
TEST(HandOver, AnythingButTheMessageIsUnreadable) {
  const std::string deep_arguments =
      R"({"args":)" + std::string(100'000, '[') + std::string(100'000, ']') + R"(,"cwd":"/"})";
  // The object itself is one level, so LIMIT - 1 arrays inside it make the nesting exactly the
  // limit. The refusal expected here is for the arguments not being texts.
  const std::string at_limit =
      R"({"args":)" + std::string(HAND_OVER_NESTING_LIMIT - 1, '[') + std::string(HAND_OVER_NESTING_LIMIT - 1, ']') +
      R"(,"cwd":"/"})";
  // The argument alone fills the byte limit, so the JSON around it takes the message over.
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

TEST(HandOver, TheAnswerIsReadFromWhatCameAndWhetherTheConnectionClosed) {
  EXPECT_EQ(read_hand_over_answer(HAND_OVER_TAKEN, true), HandOverAttempt::taken);
  // A whole answer counts whether or not the connection has closed. Without one, a closed
  // connection means dropped and an open one unanswered.
  EXPECT_EQ(read_hand_over_answer(HAND_OVER_TAKEN, false), HandOverAttempt::taken);
  EXPECT_EQ(read_hand_over_answer(HAND_OVER_BUSY, true), HandOverAttempt::busy);
  EXPECT_EQ(read_hand_over_answer("", true), HandOverAttempt::dropped);
  EXPECT_EQ(read_hand_over_answer("tak", true), HandOverAttempt::dropped);
  EXPECT_EQ(read_hand_over_answer("", false), HandOverAttempt::unanswered);
  EXPECT_EQ(read_hand_over_answer("taken", false), HandOverAttempt::unanswered) << "not whole yet";
}

// A second start's attempts as the running side answers them, and what the second start ends with.
TEST(HandOver, OnlyATakenHandOverEndsTheSecondStartWithZero) {
  using enum HandOverAttempt;
  // Five answers more than the attempts allowed: a loop that ran too long would show up as a wrong
  // count, not as a pop from an empty queue.
  const auto never_answered = std::deque<HandOverAttempt>(HAND_OVER_ATTEMPTS + 5, busy);
  const struct {
    const char* name;
    std::deque<HandOverAttempt> answers;
    SecondStart::End end;
    int attempts;
    std::optional<int> exit_code;
  } cases[] = {
      {"acknowledged", {taken}, SecondStart::End::handed_over, 1, 0},
      {"dropped while busy, then taken on a retry", {busy, dropped, taken}, SecondStart::End::handed_over, 3, 0},
      {"never answered", {unanswered, taken}, SecondStart::End::not_answered, 1, NOT_HANDED_OVER_EXIT_CODE},
      {"busy at every attempt", never_answered, SecondStart::End::not_answered, HAND_OVER_ATTEMPTS, NOT_HANDED_OVER_EXIT_CODE},
      {"nobody listens", {nobody_listens}, SecondStart::End::become_instance, 1, std::nullopt},
      {"the running program ended between attempts", {busy, nobody_listens}, SecondStart::End::become_instance, 2,
       std::nullopt},
      {"another user's socket", {another_user}, SecondStart::End::another_user, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The table is const and each attempt pops an answer, so the case works on its own copy.
    auto answers = c.answers;
    int pauses = 0;
    const SecondStart start = hand_over_with_retries(
        [&] {
          const HandOverAttempt next = answers.front();
          answers.pop_front();
          return next;
        },
        [&] { ++pauses; });
    EXPECT_EQ(start.end, c.end);
    EXPECT_EQ(start.attempts, c.attempts);
    // Pauses fall only between attempts: busy, dropped, taken makes three attempts with two
    // pauses, and a first answer that settles it makes none.
    EXPECT_EQ(pauses, c.attempts - 1);
    // The exit code is empty for become_instance and another_user, so zero can't be mistaken for
    // either.
    EXPECT_EQ(second_start_exit_code(start), c.exit_code);
    EXPECT_NE(NOT_HANDED_OVER_EXIT_CODE, 0);
    if (c.end == SecondStart::End::not_answered) {
      const std::string line = not_answered_line(start);
      EXPECT_TRUE(line.starts_with("Velorin is already running but did not answer; ")) << line;
      EXPECT_EQ(line.find('\n'), std::string::npos) << "one line";
    }
  }
}

}  // namespace
}  // namespace velorin::desktop
