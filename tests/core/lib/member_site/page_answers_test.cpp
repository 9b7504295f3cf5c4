#include "lib/member_site/page_answers.h"

#include <gtest/gtest.h>

namespace velorin {
namespace {

using Texts = std::vector<std::string>;

TEST(PageAnswers, TakesAsReadersExpect) {
  PageAnswers store;
  WaitingRead guide(store, "raceguide", "n1", "host");
  WaitingRead planner(store, "weekplanner", "n2", "host");

  ASSERT_TRUE(store.file("raceguide", "n1", "raceguide", {}));
  EXPECT_EQ(guide.take_result(), Texts{});  // an empty list is an answer
  EXPECT_FALSE(guide.take_result());

  store.file("raceguide", "n1", "raceguide_error", {"first", "second"});
  EXPECT_EQ(guide.take_error(), "first");
  EXPECT_FALSE(guide.take_error());
  store.file("raceguide", "n1", "raceguide_error", {});
  EXPECT_FALSE(guide.take_error());  // an empty error list counts as nothing

  store.file("raceguide", "n1", "raceguide", {"p"});
  store.file("raceguide", "n1", "raceguide_error", {"e"});
  store.file("weekplanner", "n2", "weekplanner", {"w"});
  store.file("weekplanner", "n2", "weekplanner_error", {"we"});
  store.file("raceguide", "n1", {}, {}, true);  // an answer with neither clears both
  EXPECT_FALSE(guide.take_result());
  EXPECT_FALSE(guide.take_error());
  EXPECT_EQ(planner.take_result(), Texts{"w"});
  EXPECT_EQ(planner.take_error(), "we");
}

TEST(PageAnswers, FilesOnlyForTheWaitingReadAndItsNonce) {
  PageAnswers store;
  EXPECT_FALSE(store.file("raceguide", "n1", "raceguide", {"before"}));
  {
    WaitingRead read(store, "raceguide", "n1", "members.example");
    EXPECT_EQ(store.waiting_host("raceguide", "n1"), "members.example");
    EXPECT_FALSE(store.waiting_host("raceguide", "other"));
    EXPECT_FALSE(store.waiting_host("raceguide", ""));
    EXPECT_FALSE(store.file("raceguide", "other", "raceguide", {"forged"}));
    EXPECT_TRUE(store.file("raceguide", "n1", "raceguide", {"answer"}));
    EXPECT_EQ(store.take_result("raceguide", "n1"), Texts{"answer"});
    EXPECT_TRUE(store.file("raceguide", "n1", "raceguide", {"not taken"}));
  }
  EXPECT_FALSE(store.file("raceguide", "n1", "raceguide", {"late"}));
  EXPECT_FALSE(store.take_result("raceguide", "n1"));  // what the ended read left is gone with it

  // Two reads of one key wait side by side: each takes its own answer, and the end of one leaves the other.
  WaitingRead older(store, "raceguide", "n3", "members.example");
  WaitingRead newer(store, "raceguide", "n4", "members.example");
  EXPECT_TRUE(store.file("raceguide", "n4", "raceguide", {"new"}));
  EXPECT_TRUE(store.file("raceguide", "n3", "raceguide_error", {"old"}));
  EXPECT_FALSE(older.take_result());
  EXPECT_FALSE(newer.take_error());
  EXPECT_EQ(newer.take_result(), Texts{"new"});
  EXPECT_EQ(older.take_error(), "old");
  store.close_read("raceguide", "n3");
  EXPECT_TRUE(store.waiting_host("raceguide", "n4"));
}

TEST(PageAnswers, CleansOwnedNames) {
  struct Case {
    Texts in;
    Texts out;
  };
  const Case cases[] = {
      {{"b", "A", "a", " "}, {"A", "b"}},
      {{"", "\t", "\xE3\x80\x80", "\xC2\xA0x"}, {"\xC2\xA0x"}},  // only Unicode white space is a blank
      {{"Zolder", "\xC3\x89tretat", "ecosse"}, {"ecosse", "Zolder", "\xC3\x89tretat"}},  // lower-case bytes: é after z
      {{"\xC3\x89tretat", "\xC3\xA9tretat"}, {"\xC3\x89tretat", "\xC3\xA9tretat"}},  // equal only beyond ASCII case
      {{"Spa ", "spa", "Spa"}, {"spa", "Spa "}},
      {{"Road Atlanta", "road atlanta", "ROAD ATLANTA", "Okayama"}, {"Okayama", "Road Atlanta"}},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_owned_names(c.in), c.out) << ::testing::PrintToString(c.in);
}

TEST(PageAnswers, TraceLine) {
  EXPECT_EQ(ownership_trace_line(1700000000, "received 2 owned tracks-1"),
            "[Velorin ownership] 1700000000 | received 2 owned tracks-1\n");
  EXPECT_EQ(ownership_trace_line(-5, ""), "[Velorin ownership] 0 | \n");
}

}  // namespace
}  // namespace velorin
