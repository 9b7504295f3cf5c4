#include "lib/member_site/page_answers.h"

#include <gtest/gtest.h>

namespace velorin {
namespace {

using Texts = std::vector<std::string>;

TEST(PageAnswers, TakesAndClearsAsReadersExpect) {
  PageAnswers store;
  WaitingRead guide(store, "raceguide", "n1", "host");
  WaitingRead planner(store, "weekplanner", "n2", "host");

  ASSERT_TRUE(store.file("raceguide", "n1", "raceguide", {}));
  EXPECT_EQ(store.take_result("raceguide"), Texts{});  // an empty list is an answer
  EXPECT_FALSE(store.take_result("raceguide"));

  store.file("raceguide", "n1", "raceguide_error", {"first", "second"});
  EXPECT_EQ(store.take_error("raceguide"), "first");
  EXPECT_FALSE(store.take_error("raceguide"));
  store.file("raceguide", "n1", "raceguide_error", {});
  EXPECT_FALSE(store.take_error("raceguide"));  // an empty error list counts as nothing

  store.file("raceguide", "n1", "raceguide", {"p"});
  store.file("raceguide", "n1", "raceguide_error", {"e"});
  store.file("weekplanner", "n2", "weekplanner", {"w"});
  store.file("weekplanner", "n2", "weekplanner_error", {"we"});
  store.clear("raceguide");
  store.clear("nothing-here");
  EXPECT_FALSE(store.take_result("raceguide"));
  EXPECT_FALSE(store.take_error("raceguide"));
  EXPECT_EQ(store.take_result("weekplanner"), Texts{"w"});
  EXPECT_EQ(store.take_error("weekplanner"), "we");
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
  }
  EXPECT_FALSE(store.file("raceguide", "n1", "raceguide", {"late"}));
  EXPECT_EQ(store.take_result("raceguide"), Texts{"answer"});

  // A newer read of the same key is not closed by the end of an older one.
  WaitingRead newer(store, "raceguide", "n3", "members.example");
  store.close_read("raceguide", "n1");
  EXPECT_TRUE(store.waiting_host("raceguide", "n3"));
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
