#include "net/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "support/https_standin_process.h"

namespace velorin::net {
namespace {

using namespace std::chrono_literals;

// A one-connection server on 127.0.0.1 that reads the request head and then plays a script:
// texts to send with pauses between them, then it holds the connection open for `hold` and closes.
class ScriptedServer {
 public:
  // The pause comes before the text, so a pause in the first step delays the head itself.
  struct Step {
    std::string text;
    std::chrono::milliseconds pause{0};
  };

  // The socket is listening before the thread starts, so a client may connect as soon as the
  // constructor returns, even if accept() has not been reached. Only one connection is accepted,
  // so each request that is meant to get an answer needs a server of its own.
  ScriptedServer(std::vector<Step> steps, std::chrono::milliseconds hold = 0ms) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int reuse = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    // The port in `address` is still 0, which lets the system pick a free one; getsockname() below
    // reads back which it was.
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 1);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, steps = std::move(steps), hold] {
      const int peer = accept(listener_, nullptr, nullptr);
      if (peer < 0) return;
      std::string head;
      char buffer[1024];
      // The head may arrive in several reads, so they are gathered until the blank line. A client
      // that closes early ends the loop, and the script is played all the same.
      while (head.find("\r\n\r\n") == std::string::npos) {
        const auto got = recv(peer, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        head.append(buffer, static_cast<std::size_t>(got));
      }
      // Stored before the first step is sent, so a test that has its answer finds the head filled
      // in.
      request_head_ = head;
      // The client may have hung up by now, at a limit or a cap. MSG_NOSIGNAL turns the failed
      // send into an ignored error; without it SIGPIPE would end the test process.
      for (const auto& step : steps) {
        std::this_thread::sleep_for(step.pause);
        (void)send(peer, step.text.data(), step.text.size(), MSG_NOSIGNAL);
      }
      // Silence on an open connection, which lets a client's time limit run out where a close
      // would end the request sooner.
      std::this_thread::sleep_for(hold);
      close(peer);
    });
  }
  // If no client ever came, the thread still sits in accept(); the shutdown wakes it so that
  // join() can return. If one came, join() waits for the remaining pauses and the hold.
  ~ScriptedServer() {
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }

  std::string url(const std::string& path = "/data") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }
  const std::string& request_head() const { return request_head_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::string request_head_;
  std::thread thread_;
};

// Content-Length is counted from `body`, so the answer is complete by its own measure. `extra` is
// put between other header lines and must therefore end in "\r\n" when it is not empty.
std::string answer(const std::string& status_line, const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 " + status_line + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nContent-Type: application/json\r\n" + extra + "Connection: close\r\n\r\n" + body;
}

// Gives the permission and a 2 second limit as a starting point; tests that need a refusal or a
// shorter limit change the returned request.
HttpRequest loopback(const std::string& url) {
  HttpRequest request;
  request.url = url;
  request.allow_loopback_http = true;
  request.total_limit = 2s;
  return request;
}

// A complete answer is ok() whatever its status, so 404 and 302 pass too. The Location names port
// 1: a client that followed it could not come back with status 302 and this body.
TEST(HttpClient, AnswersStatusBodyAndTypeAndNeverFollowsARedirect) {
  struct Case {
    std::string status_line;
    std::string extra;
    long status;
  };
  for (const auto& c : std::vector<Case>{{"200 OK", "", 200},
                                          {"404 Not Found", "", 404},
                                          {"302 Found", "Location: http://127.0.0.1:1/elsewhere\r\n", 302}}) {
    ScriptedServer server({{answer(c.status_line, "[1,2]", c.extra)}});
    auto request = loopback(server.url());
    request.headers = {"User-Agent: Velorin/test"};
    const auto response = http_get(request);
    EXPECT_TRUE(response.ok()) << c.status_line << ": " << response.error;
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, "[1,2]");
    EXPECT_EQ(response.content_type, "application/json");
    EXPECT_NE(server.request_head().find("User-Agent: Velorin/test\r\n"), std::string::npos);
  }
}

TEST(HttpClient, BodyCapAcceptsExactlyTheCapAndRefusesOneByteMore) {
  const std::string body(4096, 'x');
  // With a body of 4096 bytes, a cap of 4096 passes and 4095 fails; a cap of 0 means no cap.
  for (const auto& [cap, failure] : std::vector<std::pair<std::size_t, HttpFailure>>{
           {4096, HttpFailure::none}, {4095, HttpFailure::too_large}, {0, HttpFailure::none}}) {
    ScriptedServer server({{answer("200 OK", body)}});
    auto request = loopback(server.url());
    request.max_body_bytes = cap;
    const auto response = http_get(request);
    EXPECT_EQ(response.failure, failure) << cap << ": " << response.error;
    if (failure == HttpFailure::too_large) {
      EXPECT_EQ(response.error, "the answer is larger than 4095 bytes");
    }
  }
}

TEST(HttpClient, APeerThatAnswersWithoutHttpIsNoResponseAndARefusedAddressIsSetup) {
  ScriptedServer server({{"hello there\r\n"}});  // what a captive portal's or a game's raw port may send
  const auto garbled = http_get(loopback(server.url()));
  EXPECT_EQ(garbled.failure, HttpFailure::no_response) << garbled.error;
  auto refused = loopback("http://127.0.0.1:1/x");
  // The kind must be setup and not no_response: the missing permission decides, not whether anyone
  // listens on port 1.
  refused.allow_loopback_http = false;
  EXPECT_EQ(http_get(refused).failure, HttpFailure::setup);
}

// How far the answer got decides the kind. Nothing before the limit is no_response; a finished
// head with too few bytes after it is body, and the status and the bytes received so far are kept.
TEST(HttpClient, TellsAMissingHeadFromABodyThatStalls) {
  {
    ScriptedServer server({}, 1500ms);  // accepts, never answers
    auto request = loopback(server.url());
    request.total_limit = 300ms;
    const auto response = http_get(request);
    EXPECT_EQ(response.failure, HttpFailure::no_response);
    EXPECT_FALSE(response.error.empty());
  }
  {
    // Declares 100 bytes and sends 10, then holds the connection for 1500 ms, so it is the 300 ms
    // limit that ends the request and not a close.
    ScriptedServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"}}, 1500ms);
    auto request = loopback(server.url());
    request.total_limit = 300ms;
    const auto response = http_get(request);
    EXPECT_EQ(response.failure, HttpFailure::body);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "0123456789");
  }
  {
    // The inner block destroys the server again, which gives its port back, so the request meets a
    // port where nobody listens.
    int port = 0;
    { ScriptedServer closed({}); port = closed.port(); }
    const auto response = http_get(loopback("http://127.0.0.1:" + std::to_string(port) + "/x"));
    EXPECT_EQ(response.failure, HttpFailure::no_response);
  }
}

TEST(HttpClientAsync, RequestsRunSideBySideOnTheNetworkThreadWithTheLimitsOfHttpGet) {
  // Each server answers only after a pause; all requests are in flight at once, none on the caller's thread.
  ScriptedServer slow_a({{answer("200 OK", "[1]"), 400ms}});
  ScriptedServer slow_b({{answer("404 Not Found", "[2]"), 400ms}});
  ScriptedServer capped({{answer("200 OK", std::string(64, 'x')), 400ms}});
  // Held for 4000 ms, longer than the 3000 ms limit set below, so the limit is what ends this
  // request.
  ScriptedServer silent({}, 4000ms);
  std::vector<HttpRequest> requests = {loopback(slow_a.url()), loopback(slow_b.url()), loopback(capped.url()),
                                       loopback(silent.url())};
  // One less than the 64 bytes that `capped` sends.
  requests[2].max_body_bytes = 63;
  requests[3].total_limit = 3000ms;
  // Aims at slow_a, which accepts a single connection: this request has to be refused before it
  // connects, or it could take the place of the first one.
  HttpRequest refused = loopback(slow_a.url());
  refused.allow_loopback_http = false;
  requests.push_back(refused);

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<HttpResponse>> responses(requests.size());
  std::set<std::thread::id> threads;
  const auto caller = std::this_thread::get_id();
  bool handed_over = false;
  bool silent_answered_first = false;  // the silent server's answer came before the last request was handed over
  for (std::size_t i = 0; i < requests.size(); ++i) {
    // The callback refers to locals of this test, which therefore have to outlive the last answer;
    // `i` is copied because the loop goes on changing it.
    http_get_async(requests[i], [&, i](HttpResponse response) {
      std::lock_guard lock(mutex);
      responses[i] = std::move(response);
      threads.insert(std::this_thread::get_id());
      // Request 3 needs its full 3 seconds to fail. If its answer is here while handed_over is
      // still false, the loop above was held up by a request.
      if (i == 3 && !handed_over) silent_answered_first = true;
      changed.notify_all();
    });
  }
  // The mutex guards the responses, the thread ids and both flags. wait_for() gives it up while
  // waiting, so callbacks can get in.
  std::unique_lock lock(mutex);
  handed_over = true;
  // The predicate is tested before the first wait, so answers that came earlier are not missed.
  ASSERT_TRUE(changed.wait_for(lock, 20s, [&] {
    return std::all_of(responses.begin(), responses.end(), [](const auto& response) { return response.has_value(); });
  }));
  EXPECT_TRUE(responses[0]->ok());
  EXPECT_EQ(responses[0]->status, 200);
  EXPECT_EQ(responses[0]->body, "[1]");
  EXPECT_EQ(responses[0]->content_type, "application/json");
  EXPECT_EQ(responses[1]->status, 404);
  EXPECT_EQ(responses[1]->body, "[2]");
  EXPECT_EQ(responses[2]->failure, HttpFailure::too_large);
  EXPECT_EQ(responses[3]->failure, HttpFailure::no_response);
  EXPECT_EQ(responses[4]->failure, HttpFailure::setup);
  EXPECT_FALSE(silent_answered_first) << "handing a request over never waits for it";
  // Every answer came on the client's one network thread.
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(caller), 0u);
}

TEST(HttpClient, PlainHttpOnlyToTheLoopbackAddressAndOnlyWhenAsked) {
  ScriptedServer server({{answer("200 OK", "{}")}});
  auto refused = loopback(server.url());
  refused.allow_loopback_http = false;
  EXPECT_EQ(http_get(refused).failure, HttpFailure::setup);
  auto other_host = loopback("http://localhost:" + std::to_string(server.port()) + "/data");
  EXPECT_EQ(http_get(other_host).failure, HttpFailure::setup);
  EXPECT_TRUE(http_get(loopback(server.url())).ok());
}

#ifdef VELORIN_TEST_HOOKS
// The HTTPS stand-in under a real-looking host name, reached through the test hooks.
TEST(HttpClient, ReachesTheHttpsStandInThroughTheTestHooks) {
  const auto source = platform::environment_variable("VELORIN_SOURCE_DIR");
  if (!source || std::system("command -v python3 openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "no stand-in";
  const auto folder = std::filesystem::temp_directory_path() / ("velorin-http-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "routes.json") << R"({"/calendar.json": {"body": "{\"ok\":true}"}})";
  const std::string command = "python3 " + *source + "/tools/https_standin/https_standin.py --routes " +
                              (folder / "routes.json").string() + " --folder " + folder.string() +
                              " --host calendar.example.test";
  FILE* standin = popen(command.c_str(), "r");
  ASSERT_NE(standin, nullptr);
  char line[4096] = {};
  ASSERT_NE(fgets(line, sizeof line, standin), nullptr);
  const std::string first(line);
  // The 8 skipped characters are the key itself, "port" with its quotes, the colon and the space;
  // stoi() stops at the first character after the digits.
  const auto port = std::stoi(first.substr(first.find("\"port\": ") + 8));

  ASSERT_TRUE(platform::set_environment_variable("VELORIN_TEST_CA_FILE", (folder / "ca.pem").string()));
  ASSERT_TRUE(platform::set_environment_variable("VELORIN_TEST_CONNECT_TO",
                                                 "calendar.example.test:443:127.0.0.1:" + std::to_string(port)));
  HttpRequest request;
  request.url = "https://calendar.example.test/calendar.json";
  request.total_limit = 5s;
  const auto response = http_get(request);
  EXPECT_TRUE(response.ok()) << response.error;
  EXPECT_EQ(response.body, R"({"ok":true})");

  // Without the authority the same server is refused before any head.
  ASSERT_TRUE(platform::unset_environment_variable("VELORIN_TEST_CA_FILE"));
  EXPECT_EQ(http_get(request).failure, HttpFailure::no_response);
  ASSERT_TRUE(platform::unset_environment_variable("VELORIN_TEST_CONNECT_TO"));

  // The kill comes before pclose(), which waits for the child to exit and would hang on a server
  // still running. The "--" keeps pkill from taking the pattern, which begins with dashes, for an
  // option.
  std::system(("pkill -f -- '--folder " + folder.string() + "'").c_str());
  pclose(standin);
  std::filesystem::remove_all(folder);
}
#endif

#ifdef VELORIN_TEST_HOOKS
// The streaming call against the HTTPS stand-in: the head (status, declared length, type) comes before any
// body byte, a chunked body arrives piece by piece, and a stop, the cap and a stall end it as http_get would.
TEST(HttpClientStreaming, HeadFirstThenPiecesWithTheLimitsOfHttpGet) {
  testing::HttpsStandInProcess standin(R"({
    "/sized": {"body": "0123456789", "headers": {"Content-Type": "application/octet-stream"}},
    "/chunked": {"chunks": ["alpha", "beta", "gamma"], "chunk_delay_ms": 150},
    "/missing": {"status": 404, "body": "gone", "headers": {"Content-Type": "text/plain"}},
    "/stalled": {"chunks": ["first"], "stall": true}})",
                                       "downloads.example.test");
  if (!standin.running()) GTEST_SKIP() << "no stand-in";
  struct Case {
    const char* path;
    std::size_t cap;
    bool stop_at_head;
    std::string head;  // "<status> <length or -> <type>"
    std::string body;
    // A lower bound, because one chunk may reach the sink in more than one piece.
    std::size_t least_pieces;
    HttpFailure failure;
    bool stopped;
  };
  // With the cap of 7, "alpha" (5 bytes) fits but "beta" would make 9, so it is not handed on and
  // the body stays at "alpha". The stalled row runs into the 1500 ms limit after its first chunk,
  // while the chunked row, at 150 ms per chunk, stays well below it.
  const Case cases[] = {
      {"/sized", 0, false, "200 10 application/octet-stream", "0123456789", 1, HttpFailure::none, false},
      {"/chunked", 0, false, "200 - text/html; charset=utf-8", "alphabetagamma", 3, HttpFailure::none, false},
      {"/missing", 0, false, "404 4 text/plain", "gone", 1, HttpFailure::none, false},
      {"/sized", 0, true, "200 10 application/octet-stream", "", 0, HttpFailure::none, true},
      {"/chunked", 7, false, "200 - text/html; charset=utf-8", "alpha", 1, HttpFailure::too_large, false},
      {"/stalled", 0, false, "200 - text/html; charset=utf-8", "first", 1, HttpFailure::body, false},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    request.url = std::string("https://downloads.example.test") + c.path;
    request.total_limit = 1500ms;
    request.max_body_bytes = c.cap;
    std::vector<std::string> events;
    std::string body;
    HttpSink sink;
    sink.on_head = [&](const HttpHead& head) {
      events.push_back(std::to_string(head.status) + " " +
                       (head.content_length ? std::to_string(*head.content_length) : "-") + " " + head.content_type);
      return c.stop_at_head ? HttpSinkStep::stop : HttpSinkStep::more;
    };
    sink.on_piece = [&](std::string_view piece) {
      events.push_back("piece");
      body.append(piece);
      return HttpSinkStep::more;
    };
    const auto end = http_get_streaming(request, sink);
    EXPECT_EQ(end.failure, c.failure) << c.path << ": " << end.error;
    EXPECT_EQ(end.stopped, c.stopped) << c.path;
    // Only bytes handed to on_piece count as received: 5 in the capped row, and 0 when the sink
    // stops at the head.
    EXPECT_EQ(end.received, body.size()) << c.path;
    ASSERT_FALSE(events.empty()) << c.path;
    EXPECT_EQ(events.front(), c.head) << c.path;
    EXPECT_EQ(body, c.body) << c.path;
    EXPECT_GE(events.size() - 1, c.least_pieces) << c.path;
    // All events but one are pieces, and the first is the head, so the head came exactly once and
    // before the body.
    EXPECT_EQ(std::count(events.begin(), events.end(), "piece"), static_cast<long>(events.size() - 1)) << c.path;
  }
}
#endif

// A code without a known phrase, such as 299, gives an empty string.
TEST(HttpClient, ReasonPhrases) {
  EXPECT_EQ(http_reason_phrase(404), "Not Found");
  EXPECT_EQ(http_reason_phrase(503), "Service Unavailable");
  EXPECT_EQ(http_reason_phrase(299), "");
}

}  // namespace
}  // namespace velorin::net
