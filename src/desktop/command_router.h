#pragma once
// Every page call of every window, judged by the grant and routed: framework commands to the framework's
// own handlers or a plugin's, own commands to the dispatcher, the rest refused with the grant's text.
// Each call is answered exactly once: a handler that drops its responder unanswered makes the call fail
// instead of leaving the page's promise pending forever.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/app.h"
#include "desktop/grant.h"
#include "base/result.h"

namespace velorin::desktop {

// Larger page calls are refused before they are parsed (their text, in UTF-16 units on the page).
inline constexpr std::size_t MAX_BRIDGE_MESSAGE_CHARS = 32u * 1024u * 1024u;
// Deeper nesting of arrays and objects is refused before parsing: no call needs it, and a parse or a
// later walk of such a value could exhaust the stack.
inline constexpr int MAX_BRIDGE_NESTING = 128;

// One message of the bridge: {"id": n, "doc": token, "cmd": name or null, "name": name as text, "args": value}.
// `doc` is made afresh by every document, so answers and listeners never cross a reload.
struct BridgeMessage {
  std::int64_t id = 0;
  std::string document;
  std::optional<std::string> command;  // nothing when the page's name was not a text
  std::string display_name;            // the name as the page's String(name) gave it
  Json arguments;                      // whatever the page sent; null when absent
};

struct BridgeParse {
  std::optional<std::int64_t> id;      // nothing: the message cannot be answered at all
  std::string document;
  std::optional<BridgeMessage> message;
  std::string refusal;                 // the rejection text when there is an id but no message
};

// Every message that names an id is answered: one that cannot be read (too large, too deep, not JSON,
// a lone surrogate escape) is refused from its fixed beginning.
BridgeParse parse_bridge_message(std::string_view text);

// The fixed beginning every bridge message starts with, {"id":n,"doc":"token","cmd":"name", read without
// parsing the rest. `command` is nothing when the name is not a plain text within the first few KiB.
struct BridgeHead {
  std::optional<std::int64_t> id;
  std::string document;
  std::optional<std::string> command;
};
BridgeHead read_bridge_head(std::string_view text);
// A refusal of the message from its head alone (no id: nothing to answer).
BridgeParse refuse_bridge_message(std::string_view text, std::string refusal);
// A message too large to read is refused from its head.
BridgeParse refuse_oversized_bridge_message(std::string_view head);

using FrameworkCommands = std::map<std::string, FrameworkCommandHandler, std::less<>>;

class CommandRouter {
 public:
  CommandRouter(Grant grant, FrameworkCommands framework_commands, CommandHandler own_commands);

  // Judges and routes one call; respond may be called on any thread, and is called exactly once.
  void route(Invocation invocation, PageOrigin origin, Responder respond) const;

  const Grant& grant() const { return grant_; }

 private:
  Grant grant_;
  FrameworkCommands framework_commands_;
  CommandHandler own_commands_;
};

// Wraps a responder so that only its first answer counts and a responder dropped unanswered answers
// `unanswered` (a rejection text).
Responder answer_once(Responder respond, std::string unanswered);

}  // namespace velorin::desktop
