/*
 * Covers the path of a call from a page to its answer. A message is parsed into a command with its
 * arguments, or refused from its head when the rest cannot be read; the router then admits it and
 * hands it to the framework table or the application's dispatcher, and the responder gets one
 * result. The fixture swaps in small handlers so that every outcome can be provoked. The closing
 * tests check the application context and version parsing.
 */
#include <gtest/gtest.h>

#include <thread>

#include "desktop/app_context.h"
#include "desktop/command_router.h"
#include "desktop/page_api_scripts.h"
#include "support/fake_desktop.h"

namespace velorin::desktop {
namespace {

// Collects what a responder receives. The count matters as much as the value, since a second
// answer would otherwise overwrite the first unnoticed.
struct Answer {
  int count = 0;
  std::optional<base::Result<Json>> last;
};

// The responder shares ownership of the answer, so it can be called after the calling function has
// returned or from another thread.
Responder recorder(std::shared_ptr<Answer> answer) {
  return [answer](base::Result<Json> result) {
    answer->count++;
    answer->last = std::move(result);
  };
}

class Router : public ::testing::Test {
 protected:
  std::shared_ptr<testing::FakeApp> app = testing::FakeApp::with_window_table();
  std::vector<std::string> own_calls;

  // Builds a router over the real grant with a tiny framework table. Without an argument it
  // installs a dispatcher that logs each command it is offered; a test that passes its own gets no
  // such log.
  CommandRouter make(CommandHandler own = {}) {
    FrameworkCommands framework;
    framework["desktop:app|version"] = [](Invocation, Responder respond) { respond(Json("2.4.16")); };
    // Destroying the responder unused must still produce an answer, which the routing table below
    // expects as an error.
    framework["desktop:event|listen"] = [](Invocation, Responder) {};  // drops its responder
    if (!own) {
      own = [this](Invocation invocation, Responder respond) {
        own_calls.push_back(invocation.command);
        if (invocation.command == "get_log_path") {
          respond(Json("/logs/velorin.log"));
          // True means the dispatcher has taken the call, even if the answer comes later; false
          // makes the router report the command as not found.
          return true;
        }
        if (invocation.command == "echo") {
          respond(invocation.arguments);
          return true;
        }
        return false;
      };
    }
    return CommandRouter(main_capability(), std::move(framework), std::move(own));
  }

  // Returns a copy taken right after the call, so it suits only handlers that answer before route
  // returns. A later answer would be missing from the copy.
  Answer route(const CommandRouter& router, const std::string& command, Json arguments = Json::object(),
               const std::string& label = "main", PageOrigin origin = PageOrigin::local) {
    auto answer = std::make_shared<Answer>();
    router.route(Invocation{command, std::move(arguments), label, app}, origin, recorder(answer));
    return *answer;
  }
};

TEST_F(Router, RoutesAndAnswersEachCallOnce) {
  CommandRouter router = make();
  struct Case {
    std::string command;
    std::string label;
    PageOrigin origin;
    bool ok;
    Json value;
    std::string error;
  };
  // The errors tell the stages apart. desktop:app|name passes the grant but has no handler here,
  // so it is not found, while start_dragging is stopped by the grant. desktop:channel|fetch is
  // admitted even from a remote page and fails only for want of a handler. Commands without the
  // desktop: prefix are open to any local window, whatever its label.
  const std::vector<Case> cases = {
      {"get_log_path", "main", PageOrigin::local, true, "/logs/velorin.log", ""},
      {"get_log_path", "iracing-track-layout", PageOrigin::local, true, "/logs/velorin.log", ""},
      {"Get_log_path", "main", PageOrigin::local, false, nullptr, "Command Get_log_path not found"},
      {"get_log_path ", "main", PageOrigin::local, false, nullptr, "Command get_log_path  not found"},
      {"get_log_path", "main", PageOrigin::remote, false, nullptr, "Command get_log_path not allowed by ACL"},
      {"desktop:app|version", "overlay-fuel", PageOrigin::local, true, "2.4.16", ""},
      {"desktop:app|name", "main", PageOrigin::local, false, nullptr, "Command desktop:app|name not found"},
      {"desktop:window|start_dragging", "main", PageOrigin::local, false, nullptr,
       "Command desktop:window|start_dragging not allowed by ACL"},
      {"desktop:event|listen", "main", PageOrigin::local, false, nullptr,
       "Command desktop:event|listen ended without an answer"},
      {"desktop:channel|fetch", "main", PageOrigin::remote, false, nullptr, "Command desktop:channel|fetch not found"},
  };
  for (const auto& c : cases) {
    Answer answer = route(router, c.command, Json::object(), c.label, c.origin);
    // Checked before last is read, because an absent answer would leave the optional empty.
    ASSERT_EQ(answer.count, 1) << c.command;
    ASSERT_EQ(answer.last->ok(), c.ok) << c.command;
    if (c.ok) {
      EXPECT_EQ(answer.last->value(), c.value);
    } else {
      EXPECT_EQ(answer.last->error(), c.error);
    }
  }
  // Refused and framework calls never reach the dispatcher.
  EXPECT_EQ(own_calls, (std::vector<std::string>{"get_log_path", "get_log_path", "Get_log_path", "get_log_path "}));
}

TEST_F(Router, ArgumentsReachTheDispatcherAsSent) {
  CommandRouter router = make();
  // Arrays, numbers, null and text are passed on too; the router does not insist on an object.
  for (const Json& arguments : {Json::array({1, 2}), Json(5), Json(nullptr), Json("text"), Json{{"big", 1e300}}}) {
    Answer answer = route(router, "echo", arguments);
    ASSERT_TRUE(answer.last && answer.last->ok());
    EXPECT_EQ(answer.last->value(), arguments);
  }
}

TEST_F(Router, DispatcherAnswersLaterFromAnotherThreadOrNotFoundAfterFalse) {
  // Declared outside the handler, which captures it by reference, so that the test can join the
  // thread it starts.
  std::thread worker;
  CommandRouter router = make([&](Invocation invocation, Responder respond) {
    if (invocation.command == "slow") {
      // The responder is copied into the thread, as the handler's own copy ends when the handler
      // returns.
      worker = std::thread([respond] {
        respond(Json(1));
        respond(Json(2));  // ignored
      });
      return true;
    }
    if (invocation.command == "answers_then_false") {
      // An answer followed by false must not add a not-found error as a second result.
      respond(Json("first"));
      return false;
    }
    return false;
  });
  auto answer = std::make_shared<Answer>();
  router.route(Invocation{"slow", Json::object(), "main", app}, PageOrigin::local, recorder(answer));
  // Joining makes both responses complete and visible to this thread before the count is read; the
  // assertions would race with the worker otherwise.
  worker.join();
  EXPECT_EQ(answer->count, 1);
  EXPECT_EQ(answer->last->value(), Json(1));

  Answer first = route(router, "answers_then_false");
  EXPECT_EQ(first.count, 1);
  EXPECT_EQ(first.last->value(), Json("first"));
}

TEST(BridgeMessages, WellFormedAndMalformed) {
  auto parsed = parse_bridge_message(R"({"id":7,"cmd":"get_log_path","name":"get_log_path","args":{"a":10}})");
  ASSERT_TRUE(parsed.message);
  EXPECT_EQ(parsed.message->id, 7);
  EXPECT_EQ(parsed.message->command, "get_log_path");
  // Integers and floats must stay distinct through parsing: 10 arrives as an integer and 10.5 as a
  // float.
  EXPECT_TRUE(parsed.message->arguments["a"].is_number_integer());

  auto float_argument = parse_bridge_message(R"({"id":1,"cmd":"x","name":"x","args":{"x":10.5}})");
  EXPECT_TRUE(float_argument.message->arguments["x"].is_number_float());

  // A cmd that is not text still gives a message, with no command but with the display name, so
  // the caller can be answered by name.
  auto not_text = parse_bridge_message(R"({"id":8,"cmd":null,"name":"42","args":{}})");
  ASSERT_TRUE(not_text.message);
  EXPECT_FALSE(not_text.message->command);
  EXPECT_EQ(not_text.message->display_name, "42");

  // Missing args become null, not an empty object.
  auto no_arguments = parse_bridge_message(R"({"id":9,"cmd":"x","name":"x"})");
  EXPECT_TRUE(no_arguments.message->arguments.is_null());

  // Without an integer id at hand there is nothing to address an answer to, so neither id nor
  // message is set. An id given as text or as 1.5 counts as none.
  for (const char* unanswerable : {"", "not json", "[]", "{\"cmd\":\"x\"}", "{\"id\":\"7\"}", "{\"id\":1.5}"}) {
    auto bad = parse_bridge_message(unanswerable);
    EXPECT_FALSE(bad.id) << unanswerable;
    EXPECT_FALSE(bad.message) << unanswerable;
  }

  // The argument alone fills the whole limit, so the surrounding text pushes the message over it.
  std::string huge = R"({"id":12,"doc":"d-1","cmd":"x","name":"x","args":{"contents":")" +
                     std::string(MAX_BRIDGE_MESSAGE_CHARS, 'a') + "\"}}";
  // The size refusal still carries id and document, which lets the page settle the waiting call.
  auto too_large = parse_bridge_message(huge);
  EXPECT_EQ(too_large.id, 12);
  EXPECT_EQ(too_large.document, "d-1");
  EXPECT_FALSE(too_large.message);
  EXPECT_EQ(too_large.refusal, "Command call too large: its arguments exceed 32 MiB");
}

// Messages that cannot be read are still answered from their head, and none of them is parsed deeply.
TEST(BridgeMessages, UnreadableMessagesAreRefusedFromTheirHead) {
  // An open head that every argument case continues; the id and document in it must survive
  // whatever follows.
  const std::string head = R"({"id":21,"doc":"d-2","cmd":"echo","name":"echo","args":)";
  const std::string deep_then_key = head + std::string(100000, '[') + std::string(100000, ']') + R"(,"k":1})";
  const std::string unclosed = head + std::string(1000000, '[');
  // The outer object is one level, so MAX_BRIDGE_NESTING - 1 arrays reach the limit exactly: 1 +
  // 127 = 128.
  const std::string at_limit = head + std::string(MAX_BRIDGE_NESTING - 1, '[') + std::string(MAX_BRIDGE_NESTING - 1, ']') + "}";
  // A thousand brackets inside a string, then an escaped quote and one more. None of them counts
  // as nesting, and the escaped quote must not end the string.
  const std::string bracket_in_text = head + R"({"t":")" + std::string(1000, '[') + R"(\"["}})";
  struct Case {
    const char* name;
    std::string text;
    std::string refusal;  // empty: read as a message
  };
  // Depth is judged before validity: the row with a million unclosed brackets is invalid JSON as
  // well, but is refused as too deep.
  const std::string not_json = "Command call is not valid JSON text";
  const std::string too_deep = "Command call nested too deeply: more than 128 levels of arrays and objects";
  const Case cases[] = {
      {"lone high surrogate in the name", R"({"id":21,"doc":"d-2","cmd":"echo\ud800","name":"echo","args":{}})", not_json},
      {"lone low surrogate in the name", R"({"id":21,"doc":"d-2","cmd":"\udc00echo","name":"echo","args":{}})", not_json},
      {"lone high surrogate in an argument", head + R"({"t":"a\ud83d"}})", not_json},
      {"lone low surrogate in an argument", head + R"({"t":"\ude00b"}})", not_json},
      {"100,000 nested arrays then a key", deep_then_key, too_deep},
      {"1,000,000 opening brackets", unclosed, too_deep},
      {"cut short", head + R"({"t":)", not_json},
      {"nesting at the limit", at_limit, ""},
      {"brackets inside a text", bracket_in_text, ""},
  };
  for (const auto& c : cases) {
    auto parse = parse_bridge_message(c.text);
    EXPECT_EQ(parse.id, 21) << c.name;
    EXPECT_EQ(parse.document, "d-2") << c.name;
    if (c.refusal.empty()) {
      EXPECT_TRUE(parse.message) << c.name;
    } else {
      EXPECT_FALSE(parse.message) << c.name;
      EXPECT_EQ(parse.refusal, c.refusal) << c.name;
    }
  }
}

TEST(BridgeMessages, HeadReadsOnlyTheFixedBeginning) {
  // The text breaks off inside args, yet the three leading fields are complete and can be read.
  auto head = read_bridge_head(R"({"id":3,"doc":"t-1","cmd":"get_x","args":[[[)");
  EXPECT_EQ(head.id, 3);
  EXPECT_EQ(head.document, "t-1");
  EXPECT_EQ(head.command, "get_x");
  // The head reader does not decode escapes, so a command with one is reported as absent rather
  // than half read.
  EXPECT_FALSE(read_bridge_head(R"({"id":3,"doc":"t-1","cmd":"a\"b"})").command);
  EXPECT_FALSE(read_bridge_head(R"({"id":3,"doc":"t-1","cmd":null})").command);
  // The closing quote is missing, so the document stays empty instead of holding the fragment t.
  EXPECT_EQ(read_bridge_head(R"({"id":3,"doc":"t)").document, "");
  // The fields are expected in their fixed order; an id after doc is not looked for.
  EXPECT_FALSE(read_bridge_head(R"({"doc":"t","id":3})").id);
}

TEST(AppContext, BuiltInOrderWithItsParts) {
  bool icon_asked = false;
  AppContext context = build_app_context(AssetSet::from_files({{"/index.html", "x"}}), [&](const AssetSet& assets) {
    icon_asked = assets.contains("/index.html");  // the icon loader sees the set already in place
    // Four bytes for each of the 32 by 32 pixels, 4096 in all.
    return std::optional<RgbaImage>(RgbaImage{std::vector<std::uint8_t>(32 * 32 * 4, 255), 32, 32});
  });
  EXPECT_TRUE(icon_asked);
  ASSERT_TRUE(context.default_window_icon);
  EXPECT_EQ(context.description.windows.size(), 21u);
  EXPECT_EQ(context.package.version.major, 2u);
  EXPECT_EQ(context.package.version.minor, 4u);
  EXPECT_EQ(context.package.version.patch, 16u);
  EXPECT_TRUE(context.package.version.pre_release.empty());
  EXPECT_EQ(context.package.name, "Velorin");
  EXPECT_EQ(context.runtime_authority.allowed_commands.size(), 97u);
  EXPECT_EQ(context.page_api_scripts.size(), 4u);
  EXPECT_TRUE(context.assets.contains("/index.html"));
  // Without an icon loader the context is still built, only with no window icon.
  EXPECT_FALSE(build_app_context(AssetSet()).default_window_icon);
}

TEST(AppContext, SemanticVersions) {
  // The pre-release runs from the hyphen to the plus sign and the build text follows it, each
  // without its own sign.
  auto full = parse_semantic_version("1.2.3-beta.1+build.5");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->pre_release, "beta.1");
  EXPECT_EQ(full->build, "build.5");
  // Refused are too few or too many numbers, a leading zero as in 02, a v prefix, and empty
  // identifiers such as the one between the dots of a..b.
  for (const char* bad : {"", "2.4", "2.4.16.1", "02.4.16", "2.4.x", "2..16", "2.4.16-", "2.4.16+", "v2.4.16", "2.4.16-a..b"}) {
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
  }
}

}  // namespace
}  // namespace velorin::desktop
