#include "lib/member_site/public_schedule.h"

#include <gtest/gtest.h>

namespace velorin {
namespace {

using net::HttpFailure;
using net::HttpResponse;

TEST(PublicSchedule, RequestCarriesItsLimitsAndAgent) {
  const auto request = public_schedule_request();
  EXPECT_TRUE(request.url.starts_with("https://"));
  EXPECT_EQ(request.headers, std::vector<std::string>{std::string("User-Agent: Velorin/") + VELORIN_VERSION});
  EXPECT_EQ(request.connect_limit, std::chrono::seconds(4));
  EXPECT_EQ(request.total_limit, std::chrono::seconds(10));
  EXPECT_EQ(request.max_body_bytes, 16u * 1024 * 1024);
  EXPECT_FALSE(request.allow_loopback_http);
}

TEST(PublicSchedule, AnswersAndFailures) {
  struct Case {
    HttpResponse response;
    std::string answer;  // the JSON dump, or the failure text
    bool ok;
  };
  const Case cases[] = {
      {{HttpFailure::none, "", 200, R"({"series":[],"metadata":{"season":"S1"}})", "application/json"},
       R"({"series":[],"metadata":{"season":"S1"}})", true},
      {{HttpFailure::none, "", 200, "[1,2]", ""}, "[1,2]", true},
      {{HttpFailure::none, "", 204, "\"a\xff\"", ""}, "\"a\xEF\xBF\xBD\"", true},
      {{HttpFailure::setup, "URL rejected", 0, "", ""}, "Could not initialize the schedule client: URL rejected", false},
      {{HttpFailure::no_response, "Timeout was reached", 0, "", ""}, "Could not reach the schedule service: Timeout was reached", false},
      {{HttpFailure::none, "", 404, "nope", ""}, "Schedule service returned HTTP 404 Not Found", false},
      {{HttpFailure::none, "", 599, "", ""}, "Schedule service returned HTTP 599 <unknown status code>", false},
      {{HttpFailure::body, "Operation timed out after 10000 milliseconds", 200, "{", ""},
       "Operation timed out after 10000 milliseconds", false},
      {{HttpFailure::body, "Operation timed out after 10001 milliseconds with 2 out of 9 bytes received", 0, "{", ""},
       "Operation timed out after 10001 milliseconds with 2 out of 9 bytes received", false},
      {{HttpFailure::too_large, "the body is larger than 16777216 bytes", 0, "", ""}, "the body is larger than 16777216 bytes", false},
      {{HttpFailure::none, "", 200, "{\"a\":", ""}, "Schedule data was invalid: ", false},
      {{HttpFailure::none, "", 200, std::string(1'000'000, '['), ""}, "Schedule data was invalid: ", false},
  };
  for (const auto& c : cases) {
    auto result = read_public_schedule(c.response);
    ASSERT_EQ(static_cast<bool>(result), c.ok) << c.answer;
    if (c.ok) {
      EXPECT_EQ(result->dump(), c.answer);
    } else {
      EXPECT_TRUE(result.error().starts_with(c.answer)) << result.error();
    }
  }
}

}  // namespace
}  // namespace velorin
