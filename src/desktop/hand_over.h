#pragma once
// The message a second start sends the running instance over the single-instance socket: its argument
// list and working folder, as {"args": [text, ...], "cwd": text}. The socket only admits processes of
// the same user, but what they send is still outside input: it is size- and depth-checked before it is
// parsed, and anything else than that shape is unreadable.
//
// Pure functions; safe from any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velorin::desktop {

inline constexpr std::size_t HAND_OVER_BYTE_LIMIT = 1 << 20;
inline constexpr int HAND_OVER_NESTING_LIMIT = 256;

struct HandOver {
  std::vector<std::string> arguments;
  std::string working_folder;
};

// Nothing when the bytes are over the size or nesting limit, not JSON, or not of the message's shape.
std::optional<HandOver> parse_hand_over(std::string_view bytes);

// The message for `hand_over`; invalid UTF-8 in a text is replaced, never refused.
std::string write_hand_over(const HandOver& hand_over);

}  // namespace velorin::desktop
