/*
 * Checks how an address is split into host and path and written back in one normal form, and which
 * texts are refused. The trace form is checked apart, as it keeps less of the address.
 */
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
  // User and password are dropped. Port 443 vanishes from an https address while 8443 stays,
  // though only in the text and not in the host. A missing path becomes "/".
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
  // No text, no scheme, no host, a port above 65535, a blank in the host.
  for (const std::string bad : {"", "/web/racing", "https://", "https://host:99999/", "https://ho st/"}) {
    EXPECT_FALSE(parse_web_address(bad)) << bad;
  }
}

TEST(WebAddress, TraceFormHasNoQuery) {
  // The query may carry a sign-in code, so it must not reach a trace.
  EXPECT_EQ(address_for_trace("https://members-ng.iracing.com/signin?code=secret#x"), "https://members-ng.iracing.com/signin");
  EXPECT_EQ(address_for_trace("nonsense"), "(unreadable address)");
}

}  // namespace
}  // namespace velorin
