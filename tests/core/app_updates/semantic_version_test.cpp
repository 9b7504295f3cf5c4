/*
 * Pins down which texts count as a version and how two versions are ordered, the basis for
 * deciding whether a release is newer. Accepted texts must survive parsing and rendering
 * unchanged, and the order is checked in both directions.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_updates/semantic_version.h"

namespace velorin::app_updates {
namespace {

TEST(SemanticVersion, ParsesOnlyWholeVersionsAndRendersThemBack) {
  // The last text has 2^64 - 1 as its major number, and the refused list holds the next value.
  // Build parts may start with zeros, as in +001, while the numeric pre-release part in 2.5.0-01
  // may not.
  const char* valid[] = {"0.0.0", "2.4.16", "2.5.0-beta.1", "2.5.0+build.7", "1.0.0-alpha-1.0+001.x-y",
                         "1.0.0-0.3.7", "18446744073709551615.0.0"};
  for (const char* text : valid) {
    const auto version = parse_semantic_version(text);
    ASSERT_TRUE(version) << text;
    EXPECT_EQ(render_semantic_version(*version), text);
  }
  const char* invalid[] = {"", "v2.5.0", "2.5", "02.5.0", "2.05.0", "2.5.00", "2.5.0.1", "2.5.0-", "2.5.0+",
                           "2.5.0-beta..1", "2.5.0-01", "2.5.0-be_ta", " 2.5.0", "2.5.0 ", "2..0",
                           "18446744073709551616.0.0", "-1.0.0", "2.5.0-a+b+c"};
  for (const char* text : invalid) EXPECT_FALSE(parse_semantic_version(text)) << text;
}

TEST(SemanticVersion, OrdersByPrecedenceWithBuildAsLastTieBreak) {
  // Each version orders strictly after the one before it.
  const std::vector<std::string> ascending = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
      "1.0.0-rc.1",  "1.0.0",         "1.0.0+build",      "1.0.1",      "1.2.0",        "1.10.0",
      "2.4.9",       "2.4.16",        "2.5.0-rc.1",       "2.5.0",      "10.0.0",
  };
  // Neighbours are enough to fix the list. Among them beta.2 stands before beta.11 because numeric
  // parts compare by value, and 1.0.0 follows its own pre-releases.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    const auto lower = parse_semantic_version(ascending[i]);
    const auto higher = parse_semantic_version(ascending[i + 1]);
    ASSERT_TRUE(lower && higher) << ascending[i];
    EXPECT_TRUE(compare_semantic_versions(*lower, *higher) < 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(compare_semantic_versions(*higher, *lower) > 0) << ascending[i + 1] << " > " << ascending[i];
  }
  const auto same = parse_semantic_version("1.0.0-9.x");
  EXPECT_TRUE(compare_semantic_versions(*same, *parse_semantic_version("1.0.0-9.x")) == 0);
  // Numeric identifiers compare as numbers of any length.
  EXPECT_TRUE(compare_semantic_versions(*parse_semantic_version("1.0.0-99999999999999999999"),
                                        *parse_semantic_version("1.0.0-100000000000000000000")) < 0);
}

}  // namespace
}  // namespace velorin::app_updates
