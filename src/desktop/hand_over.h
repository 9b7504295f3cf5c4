#pragma once
// The message a second start sends the running instance over the single-instance socket: its argument
// list and working folder, as {"args": [text, ...], "cwd": text} on one line (the JSON holds no line end),
// so the running side knows it has the whole message while the connection stays open for its answer:
// HAND_OVER_TAKEN once it has passed the message on, or HAND_OVER_BUSY when it serves as many as it can
// already. The socket only admits processes of the same user, but what they send is still outside input:
// it is size- and depth-checked before it is parsed, and anything else than that shape is unreadable.
// Only a program of the same version reads it; a second start of an earlier one, which closes instead of
// waiting for an answer, is read at the close.
//
// The second start's side: hand_over_with_retries runs attempts until one is taken, tries again a few
// times when the running side was busy or closed without an answer, and gives up on one that was not
// answered in time. Only a taken hand-over ends the second start with 0; one not answered ends it with 1
// and a line on standard error, and never makes it a second running instance.
//
// Pure functions; safe from any thread.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velorin::desktop {

inline constexpr std::size_t HAND_OVER_BYTE_LIMIT = 1 << 20;
inline constexpr int HAND_OVER_NESTING_LIMIT = 256;
inline constexpr char HAND_OVER_END = '\n';
inline constexpr std::string_view HAND_OVER_TAKEN = "taken\n";
inline constexpr std::string_view HAND_OVER_BUSY = "busy\n";
// Longer together than the running side gives a connection that never completes (3 s), so a retry
// finds one of those places free again.
inline constexpr int HAND_OVER_ATTEMPTS = 10;
inline constexpr std::chrono::milliseconds HAND_OVER_RETRY_PAUSE{500};
inline constexpr int NOT_HANDED_OVER_EXIT_CODE = 1;

struct HandOver {
  std::vector<std::string> arguments;
  std::string working_folder;
};

// Nothing when the bytes are over the size or nesting limit, not JSON, or not of the message's shape. The
// line end is optional.
std::optional<HandOver> parse_hand_over(std::string_view bytes);

// The message for `hand_over`, with its line end; invalid UTF-8 in a text is replaced, never refused.
std::string write_hand_over(const HandOver& hand_over);

// What became of one attempt.
enum class HandOverAttempt {
  taken,           // the running side answered that it passed the message on
  busy,            // it answered that it serves as many as it can
  dropped,         // it closed the connection without an answer
  unanswered,      // no answer in time
  nobody_listens,  // no running instance
  another_user,    // the socket's other end runs as another user
};

// An attempt's outcome from what the running side sent and whether it has closed the connection.
HandOverAttempt read_hand_over_answer(std::string_view received, bool closed);

struct SecondStart {
  enum class End { handed_over, become_instance, another_user, not_answered };
  End end = End::become_instance;
  int attempts = 0;
  HandOverAttempt last = HandOverAttempt::nobody_listens;
};

// Runs `attempt` until it is taken, nobody listens, the peer is another user or it was not answered in
// time; after a busy or dropped one, `pause` and again, HAND_OVER_ATTEMPTS in all.
SecondStart hand_over_with_retries(const std::function<HandOverAttempt()>& attempt, const std::function<void()>& pause);

// The code this process ends with: 0 for a hand-over that was taken, NOT_HANDED_OVER_EXIT_CODE for one
// that was not; nothing when it goes on (it becomes the running instance, or fails its start).
std::optional<int> second_start_exit_code(const SecondStart& start);

// The one line for standard error when the running program did not take the hand-over.
std::string not_answered_line(const SecondStart& start);

}  // namespace velorin::desktop
