#include "desktop/hand_over.h"

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace velorin::desktop {

std::optional<HandOver> parse_hand_over(std::string_view bytes) {
  // Counted before parsing: a deep document would exhaust the stack while the parser builds it.
  if (bytes.size() > HAND_OVER_BYTE_LIMIT || !base::json_nesting_within(bytes, HAND_OVER_NESTING_LIMIT)) {
    return std::nullopt;
  }
  if (bytes.ends_with(HAND_OVER_END)) bytes.remove_suffix(1);
  const auto json = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return std::nullopt;
  const auto args = json.find("args");
  const auto cwd = json.find("cwd");
  if (args == json.end() || !args->is_array() || cwd == json.end() || !cwd->is_string()) return std::nullopt;
  HandOver hand_over;
  for (const auto& argument : *args) {
    if (!argument.is_string()) return std::nullopt;
    hand_over.arguments.push_back(argument.get<std::string>());
  }
  hand_over.working_folder = cwd->get<std::string>();
  return hand_over;
}

std::string write_hand_over(const HandOver& hand_over) {
  nlohmann::ordered_json message = {{"args", hand_over.arguments}, {"cwd", hand_over.working_folder}};
  return message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + HAND_OVER_END;
}

HandOverAttempt read_hand_over_answer(std::string_view received, bool closed) {
  if (received.starts_with(HAND_OVER_TAKEN)) return HandOverAttempt::taken;
  if (received.starts_with(HAND_OVER_BUSY)) return HandOverAttempt::busy;
  return closed ? HandOverAttempt::dropped : HandOverAttempt::unanswered;
}

namespace {

// Where an attempt ends the hand-over; nothing when it is tried again.
std::optional<SecondStart::End> end_of(HandOverAttempt attempt) {
  switch (attempt) {
    case HandOverAttempt::taken:
      return SecondStart::End::handed_over;
    case HandOverAttempt::nobody_listens:
      return SecondStart::End::become_instance;
    case HandOverAttempt::another_user:
      return SecondStart::End::another_user;
    case HandOverAttempt::unanswered:
      return SecondStart::End::not_answered;
    case HandOverAttempt::busy:
    case HandOverAttempt::dropped:
      break;
  }
  return std::nullopt;
}

}  // namespace

SecondStart hand_over_with_retries(const std::function<HandOverAttempt()>& attempt, const std::function<void()>& pause) {
  SecondStart start;
  while (true) {
    start.last = attempt();
    ++start.attempts;
    if (const auto end = end_of(start.last)) {
      start.end = *end;
      return start;
    }
    if (start.attempts >= HAND_OVER_ATTEMPTS) {
      start.end = SecondStart::End::not_answered;
      return start;
    }
    pause();
  }
}

std::optional<int> second_start_exit_code(const SecondStart& start) {
  switch (start.end) {
    case SecondStart::End::handed_over:
      return 0;
    case SecondStart::End::not_answered:
      return NOT_HANDED_OVER_EXIT_CODE;
    case SecondStart::End::become_instance:
    case SecondStart::End::another_user:
      break;
  }
  return std::nullopt;
}

std::string not_answered_line(const SecondStart& start) {
  const std::string lead = "Velorin is already running but did not answer; ";
  if (start.last == HandOverAttempt::unanswered) {
    return lead +
           "it may be busy or stuck. Start Velorin again in a moment, or end the running one if it stays unresponsive.";
  }
  return lead + "it was busy with other connections " + std::to_string(start.attempts) +
         " times. Start Velorin again in a moment; if this repeats, another program may be holding its connections.";
}

}  // namespace velorin::desktop
