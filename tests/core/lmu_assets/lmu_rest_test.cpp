/*
 * Sends real HTTP requests with lmu_rest_get to a small local server and checks the parsed value
 * or the exact error text. The client finds the server through the port in
 * VELORIN_TEST_LMU_WEB_PORT, so that variable has to be set before each request. Most cases swap
 * the route behind one path; the others cover a closed port, answers that stall and proxy
 * variables.
 */
#include "lmu_assets/lmu_rest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "lmu_web_server.h"
#include "platform/environment.h"

namespace velorin::lmu_assets {
namespace {

using json = nlohmann::json;
using lmu_web_standin::LmuWebServer;
using lmu_web_standin::routes_from_json;

// A stand-in on a free port that the client is pointed at.
class LmuRestTest : public ::testing::Test {
 protected:
  // The server has to be running first, as its port is known only then.
  void SetUp() override { server = std::make_unique<LmuWebServer>(routes_from_json(json::object(), {})); point_at(server->port()); }
  void TearDown() override { platform::unset_environment_variable("VELORIN_TEST_LMU_WEB_PORT"); }
  static void point_at(std::uint16_t port) {
    platform::set_environment_variable("VELORIN_TEST_LMU_WEB_PORT", std::to_string(port));
  }
  // Tests ask for "x" and the server sees "/rest/x": the client puts the prefix in front.
  void serve(const json& route) { server->set_routes(routes_from_json({{"/rest/x", route}}, {})); }
  std::unique_ptr<LmuWebServer> server;
};

TEST_F(LmuRestTest, AnswersAndTheirFailures) {
  // Properly balanced JSON of 2,000,000 bytes, half the size limit, so it can only be refused for
  // its depth.
  const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  struct Case {
    const char* what;
    json route;
    std::string error;  // empty: the answer below
    json answer;
  };
  // The limit of 4,000,000 bytes is inclusive and holds however the body is split into pieces. The
  // 404 and 500 answers carry a valid list, which shows that the status alone makes them fail,
  // while the redirect's own body is accepted as the answer.
  const std::vector<Case> cases = {
      {"a list", {{"body", R"( [1,{"a":2}] )"}}, "", json::parse(R"([1,{"a":2}])")},
      {"an object is returned as it is", {{"body", R"({"a":1})"}}, "", json{{"a", 1}}},
      {"a redirect is not followed", {{"status", 302}, {"location", "/rest/elsewhere"}, {"body", "[7]"}}, "", json{7}},
      {"exactly 4,000,000 bytes", {{"padded_bytes", 4'000'000}, {"pieces", 7}}, "", json::array()},
      {"one byte more, in the last piece", {{"padded_bytes", 4'000'001}, {"pieces", 2}},
       "LMU response exceeds the safe size limit", nullptr},
      {"404", {{"status", 404}, {"body", "[]"}}, "LMU map service: HTTP status 404 Not Found", nullptr},
      {"500", {{"status", 500}, {"body", "[]"}}, "LMU map service: HTTP status 500 Internal Server Error", nullptr},
      {"an HTML page", {{"body", "<html></html>"}, {"content_type", "text/html"}}, "LMU returned an unreadable response", nullptr},
      {"an empty body", {{"body", ""}}, "LMU returned an unreadable response", nullptr},
      {"text after the value", {{"body", "[1] [2]"}}, "LMU returned an unreadable response", nullptr},
      {"1,000,000 levels deep", {{"body", deep}}, "LMU returned an unreadable response", nullptr},
  };
  for (const auto& c : cases) {
    serve(c.route);
    auto answer = lmu_rest_get("x");
    if (c.error.empty()) {
      ASSERT_TRUE(answer.ok()) << c.what << ": " << answer.error();
      EXPECT_EQ(*answer, c.answer) << c.what;
    } else {
      ASSERT_FALSE(answer.ok()) << c.what;
      EXPECT_EQ(answer.error(), c.error) << c.what;
    }
  }
  const auto asked = server->requests();
  EXPECT_EQ(asked.front(), "/rest/x");
  // The redirect's target was not requested even once, neither by the client nor by its HTTP
  // library.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "/rest/elsewhere"), 0);
}

TEST_F(LmuRestTest, NoGameAndStalledGames) {
  // Nothing listens on the port any more.
  LmuWebServer gone(routes_from_json(json::object(), {}));
  point_at(gone.port());
  gone.stop();
  auto refused = lmu_rest_get("x");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), LMU_NO_RESPONSE);

  // One stand-in that never answers, one whose body stops halfway: both end at the 5 s limit, only the
  // first as no response.
  point_at(server->port());
  server->set_routes(routes_from_json({{"/rest/head", {{"stall_head", true}}}, {"/rest/body", {{"stall_body", true}, {"padded_bytes", 1000}}}}, {}));
  // std::launch::async runs both requests at the same time, so the test waits for about one time
  // limit instead of two.
  auto head = std::async(std::launch::async, [] { return lmu_rest_get("head"); });
  auto body = std::async(std::launch::async, [] { return lmu_rest_get("body"); });
  const auto head_answer = head.get();
  const auto body_answer = body.get();
  ASSERT_FALSE(head_answer.ok());
  EXPECT_EQ(head_answer.error(), LMU_NO_RESPONSE);
  ASSERT_FALSE(body_answer.ok());
  EXPECT_TRUE(body_answer.error().starts_with(LMU_ANSWER_BROKE_OFF)) << body_answer.error();
  // Longer than the fixed text, so some detail of the failure must follow it.
  EXPECT_GT(body_answer.error().size(), LMU_ANSWER_BROKE_OFF.size());
}

TEST_F(LmuRestTest, ProxySettingsHaveNoEffect) {
  // HTTP libraries commonly read these variables. A client that obeyed one would go to port 9
  // instead of the local server and fail.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    platform::set_environment_variable(name, "http://127.0.0.1:9");
  }
  serve({{"body", "[true]"}});
  auto answer = lmu_rest_get("x");
  // Removed before the first ASSERT, which would leave the function on failure and pass the
  // settings on to later tests.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) platform::unset_environment_variable(name);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, json{true});
}

}  // namespace
}  // namespace velorin::lmu_assets
