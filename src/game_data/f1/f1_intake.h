#pragma once
// F1 25 / F1 26 UDP intake: checks each received datagram against the two formats, notices a new
// session, format or player car, refuses frames that arrive out of order per packet id, keeps the
// latest datagram of each packet kind, and turns the participants packet into names and race numbers.
// build_f1_snapshot (f1_snapshot.h) reads the kept datagrams after each receive cycle.
//
// Thread contract: an F1FeedState belongs to the game-feed thread alone (created there, re-created at
// every overlay-game selection change) and is never shared; no lock guards it. Only the built snapshot
// leaves the thread, as a copy.
//
//   auto state = game_data::f1::new_f1_feed_state(selected_port);
//   for each datagram: game_data::f1::accept_f1_datagram(state, std::as_bytes(std::span(buffer, length)), now);
//   auto snapshot = game_data::f1::build_f1_snapshot(state, now);  // every cycle, datagrams or not

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "game_data/f1/f1_packets.h"
#include "game_data/telemetry_snapshot.h"

namespace velorin::game_data::f1 {

// The monotonic clock of the receive instants (the same clock as platform::MonotonicTime).
using ReceiveClock = std::chrono::steady_clock;
using ReceiveTime = ReceiveClock::time_point;

inline constexpr std::uint16_t DEFAULT_F1_PORT = 20777;

// A datagram behind the last accepted frame of its packet id is refused, unless they keep coming: the
// tenth in a row, or one that comes this long after the first of them, is taken as a restart of the
// frame count (or the last accepted frame as one far ahead, corrupted or forged), so a stray frame
// identifier cannot hold the feed up while the game sends on.
inline constexpr std::uint32_t FRAME_RESTART_AFTER_DATAGRAMS = 10;
inline constexpr auto FRAME_RESTART_AFTER = std::chrono::milliseconds(500);

// Source tags: the intake's own statuses, and the builder's per format.
inline constexpr std::string_view F1_STATUS_SOURCE = "f1-udp";
inline constexpr std::string_view F1_2025_SOURCE = "f1-2025-udp";
inline constexpr std::string_view F1_2026_SOURCE = "f1-2026-udp";
inline constexpr const char* F1_SESSION_ENDED_MESSAGE = "F1 session ended";

// "Waiting for F1 UDP on port <port>".
std::string waiting_for_udp_message(std::uint16_t port);

struct F1StoredPacket {
  ReceiveTime received_at;
  std::vector<std::byte> bytes;  // the whole datagram, of exactly its id's length
};

struct F1FeedState {
  // The current snapshot. Until a car-telemetry datagram is stored after a reset or a session end it is
  // the intake's own status (waiting on the port, or session ended); then the builder's.
  TelemetrySnapshot snapshot;
  std::optional<std::uint64_t> session_uid;
  std::array<std::optional<F1StoredPacket>, PACKET_ID_SLOTS> packets;  // ids 0, 1, 2, 3, 4, 6, 7, 11 only
  std::array<std::string, MAX_CARS> names;         // participant names, control characters removed
  std::array<std::string, MAX_CARS> race_numbers;  // decimal, "0" to "255"
  std::array<std::optional<std::uint32_t>, PACKET_ID_SLOTS> last_frame_ids;
  // Per packet id, the datagrams refused in a row as behind the last accepted frame, and when the first came.
  std::array<std::uint32_t, PACKET_ID_SLOTS> refused_behind{};
  std::array<std::optional<ReceiveTime>, PACKET_ID_SLOTS> first_refused_at;
  std::optional<ReceiveTime> last_received_at;
  unsigned player_car_index = 0;
  std::uint16_t packet_format = FORMAT_2025;
  std::uint16_t port = DEFAULT_F1_PORT;  // the selected port, named by the waiting status; kept across resets
};

F1FeedState new_f1_feed_state(std::uint16_t port = DEFAULT_F1_PORT);

// True when the datagram was taken (stored, or handled as the session-ended event); false when refused,
// and then the state is as it was but for the count of datagrams refused as behind.
bool accept_f1_datagram(F1FeedState& state, std::span<const std::byte> datagram, ReceiveTime received_at);

}  // namespace velorin::game_data::f1
