#pragma once
// The log line of a simulator block that a read found shorter than the data it describes: cut under
// the read, or written short. A game that keeps cutting and re-creating its block raises it on most
// reads, so it is written at most once a minute per block and cannot rotate the log away.

#include <chrono>
#include <string>
#include <string_view>

namespace velorin::logging {

inline constexpr auto SHORT_BLOCK_NOTE_INTERVAL = std::chrono::minutes(1);

std::string short_block_note_text(std::string_view block_name);

// Writes the line at WARN unless it was written for this block within the interval (platform clock).
void note_short_block(std::string_view block_name);

}  // namespace velorin::logging
