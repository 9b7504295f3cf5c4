#include "lib/member_site/web_address.h"

#include <gtest/gtest.h>

namespace velorin {
namespace {

TEST(WebAddress, ParsesAndNormalises) {
  struct Case {
    std::string text;
    std::string host;
    std::string path;
    std::string normalised;
  };
  const Case cases[] = {
      {"https://Members-NG.iRacing.com/web/racing?a=1#top", "members-ng.iracing.com", "/web/racing",
       "https://members-ng.iracing.com/web/racing?a=1#top"},
      {"HTTPS://example.com", "example.com", "/", "https://example.com/"},
      {"https://user:pw@example.com:443/x", "example.com", "/x", "https://example.com/x"},
      {"https://example.com:8443/x/", "example.com", "/x/", "https://example.com:8443/x/"},
      {"http://velorin-answer.invalid/ownership?kind=k", "velorin-answer.invalid", "/ownership",
       "http://velorin-answer.invalid/ownership?kind=k"},
  };
  for (const auto& c : cases) {
    auto address = parse_web_address(c.text);
    ASSERT_TRUE(address) << c.text << ": " << address.error();
    EXPECT_EQ(address->host, c.host) << c.text;
    EXPECT_EQ(address->path, c.path) << c.text;
    EXPECT_EQ(address->text(), c.normalised) << c.text;
  }
  for (const std::string bad : {"", "/web/racing", "https://", "https://host:99999/", "https://ho st/"}) {
    EXPECT_FALSE(parse_web_address(bad)) << bad;
  }
}

TEST(WebAddress, TraceFormHasNoQuery) {
  EXPECT_EQ(address_for_trace("https://members-ng.iracing.com/signin?code=secret#x"), "https://members-ng.iracing.com/signin");
  EXPECT_EQ(address_for_trace("nonsense"), "(unreadable address)");
}

TEST(WebAddress, FormPairsDecodeLikeAPage) {
  const auto pairs = read_form_pairs("a=a+b%2Bc&&flag&payload=1&payload=2&bad=%ff%zz&e=");
  ASSERT_EQ(pairs.size(), 6u);
  EXPECT_EQ(pairs[0].second, "a b+c");
  EXPECT_EQ(pairs[1].first, "flag");
  EXPECT_EQ(pairs[1].second, "");
  EXPECT_EQ(last_form_value(pairs, "payload"), "2");
  EXPECT_EQ(last_form_value(pairs, "bad"), "\xEF\xBF\xBD%zz");
  EXPECT_EQ(last_form_value(pairs, "e"), "");
  EXPECT_FALSE(last_form_value(pairs, "A"));
  EXPECT_EQ(read_form_pairs(form_encode("x y&z=\xC3\xA9/"))[0].first, "x y&z=\xC3\xA9/");
}

}  // namespace
}  // namespace velorin
