#pragma once
// The log lines of a simulator block that cannot be read as the game's. Shorter than the data it
// describes: cut under the read, or written short. A game that keeps cutting and re-creating its block
// raises it on most reads, so it is written at most once a minute per block and cannot rotate the log away.

#include <chrono>
#include <string>
#include <string_view>

namespace velorin::logging {

inline constexpr auto SHORT_BLOCK_NOTE_INTERVAL = std::chrono::minutes(1);

std::string short_block_note_text(std::string_view block_name);

// Writes the line at WARN unless it was written for this block within the interval (platform clock).
void note_short_block(std::string_view block_name);

// The log line of a block that exists but was not taken, because another user made it or may write it
// (`refusal` is the platform's reason, naming the owner). The readers poll the block many times a
// second, so each block's line is written once for each reason.
std::string refused_block_note_text(std::string_view block_name, std::string_view refusal);
void note_refused_block(std::string_view block_name, std::string_view refusal);

}  // namespace velorin::logging
