#include "desktop/command_router.h"

#include <atomic>
#include <charconv>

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

BridgeParse refuse_oversized_bridge_message(std::string_view head) {
  BridgeParse parse;
  parse.refusal = "Command call too large: its arguments exceed 32 MiB";
  constexpr std::string_view id_prefix = "{\"id\":";
  constexpr std::string_view document_prefix = ",\"doc\":\"";
  if (!head.starts_with(id_prefix)) return parse;
  head.remove_prefix(id_prefix.size());
  std::int64_t id = 0;
  auto [end, error] = std::from_chars(head.data(), head.data() + head.size(), id);
  if (error != std::errc() || end == head.data()) return parse;
  parse.id = id;
  head.remove_prefix(static_cast<std::size_t>(end - head.data()));
  if (head.starts_with(document_prefix)) {
    head.remove_prefix(document_prefix.size());
    parse.document = std::string(head.substr(0, head.find('"')));
  }
  return parse;
}

BridgeParse parse_bridge_message(std::string_view text) {
  BridgeParse parse;
  if (text.size() > MAX_BRIDGE_MESSAGE_CHARS) return refuse_oversized_bridge_message(text.substr(0, 256));
  Json message = Json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return parse;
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
