#include "desktop/command_router.h"

#include <algorithm>
#include <atomic>
#include <charconv>

#include "base/text.h"

namespace velorin::desktop {
namespace {

struct OnceState {
  Responder respond;
  std::string unanswered;
  std::atomic<bool> answered{false};

  ~OnceState() {
    if (!answered.exchange(true) && respond) respond(base::fail(unanswered));
  }
};

}  // namespace

Responder answer_once(Responder respond, std::string unanswered) {
  auto state = std::make_shared<OnceState>();
  state->respond = std::move(respond);
  state->unanswered = std::move(unanswered);
  return [state](base::Result<Json> result) {
    if (!state->answered.exchange(true)) state->respond(std::move(result));
  };
}

BridgeHead read_bridge_head(std::string_view text) {
  constexpr std::size_t NAME_LIMIT = 4096;
  constexpr std::string_view id_prefix = "{\"id\":";
  constexpr std::string_view document_prefix = ",\"doc\":\"";
  constexpr std::string_view command_prefix = ",\"cmd\":\"";
  BridgeHead head;
  if (!text.starts_with(id_prefix)) return head;
  text.remove_prefix(id_prefix.size());
  std::int64_t id = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc() || end == text.data()) return head;
  head.id = id;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  if (!text.starts_with(document_prefix)) return head;
  text.remove_prefix(document_prefix.size());
  const std::size_t document_end = text.substr(0, NAME_LIMIT).find_first_of("\"\\");
  if (document_end == std::string_view::npos || text[document_end] != '"') return head;
  head.document = std::string(text.substr(0, document_end));
  text.remove_prefix(document_end + 1);
  if (!text.starts_with(command_prefix)) return head;
  text.remove_prefix(command_prefix.size());
  const std::size_t command_end = text.substr(0, NAME_LIMIT).find_first_of("\"\\");
  if (command_end == std::string_view::npos || text[command_end] != '"') return head;
  head.command = std::string(text.substr(0, command_end));
  return head;
}

BridgeParse refuse_bridge_message(std::string_view text, std::string refusal) {
  BridgeHead head = read_bridge_head(text);
  BridgeParse parse;
  parse.id = head.id;
  parse.document = std::move(head.document);
  parse.refusal = std::move(refusal);
  return parse;
}

BridgeParse refuse_oversized_bridge_message(std::string_view head) {
  return refuse_bridge_message(head, "Command call too large: its arguments exceed 32 MiB");
}

BridgeParse parse_bridge_message(std::string_view text) {
  BridgeParse parse;
  if (text.size() > MAX_BRIDGE_MESSAGE_CHARS) return refuse_oversized_bridge_message(text.substr(0, 8192));
  if (!base::json_nesting_within(text, MAX_BRIDGE_NESTING)) {
    return refuse_bridge_message(text, "Command call nested too deeply: more than 128 levels of arrays and objects");
  }
  Json message = Json::parse(text, nullptr, false);
  // Not JSON, or JSON with a lone surrogate escape (which no UTF-8 text can hold).
  if (message.is_discarded()) return refuse_bridge_message(text, "Command call is not valid JSON text");
  if (!message.is_object()) return parse;
  auto id = message.find("id");
  if (id == message.end() || !id->is_number_integer()) return parse;
  parse.id = id->get<std::int64_t>();

  BridgeMessage call;
  call.id = *parse.id;
  auto document = message.find("doc");
  if (document != message.end() && document->is_string()) call.document = parse.document = document->get<std::string>();
  auto name = message.find("name");
  call.display_name = name != message.end() && name->is_string() ? name->get<std::string>() : "undefined";
  auto command = message.find("cmd");
  if (command != message.end() && command->is_string()) call.command = command->get<std::string>();
  auto arguments = message.find("args");
  call.arguments = arguments != message.end() ? std::move(*arguments) : Json();
  parse.message = std::move(call);
  return parse;
}

CommandRouter::CommandRouter(Grant grant, FrameworkCommands framework_commands, CommandHandler own_commands)
    : grant_(std::move(grant)),
      framework_commands_(std::move(framework_commands)),
      own_commands_(std::move(own_commands)) {}

void CommandRouter::route(Invocation invocation, PageOrigin origin, Responder respond) const {
  const std::string command = invocation.command;
  Admission admission = admit_command(grant_, command, invocation.window_label, origin);
  if (admission.route == CommandRoute::refused) {
    respond(base::fail(admission.refusal));
    return;
  }
  if (admission.route == CommandRoute::framework) {
    auto handler = framework_commands_.find(command);
    if (handler == framework_commands_.end()) {
      respond(base::fail(not_found_text(command)));
      return;
    }
    handler->second(std::move(invocation), answer_once(std::move(respond), "Command " + command + " ended without an answer"));
    return;
  }
  if (!own_commands_) {
    respond(base::fail(not_found_text(command)));
    return;
  }
  // The dispatcher answers false only for a name it does not know, without answering; the first answer
  // counts, so this never overrides one it did give.
  Responder once = answer_once(std::move(respond), "Command " + command + " ended without an answer");
  if (!own_commands_(std::move(invocation), once)) once(base::fail(not_found_text(command)));
}

}  // namespace velorin::desktop
