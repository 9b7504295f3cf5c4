/*
 * Filters received datagrams and keeps the newest of each packet id for the snapshot builder.
 * accept_f1_datagram first checks header, format, player and length without touching the state,
 * then decides whether the session goes on or the state starts afresh, then checks frame order,
 * and only then stores. That order matters: a malformed datagram must not reset a running session,
 * and the later reads rely on the checked length.
 */
#include "game_data/f1/f1_intake.h"

#include <cstring>

#include "base/text.h"

namespace velorin::game_data::f1 {
namespace {

constexpr auto SESSION_SILENCE_LIMIT = std::chrono::seconds(3);

bool is_kept_packet_id(std::uint8_t id) {
  // The ids let through also index the per-id arrays, so each must stay below PACKET_ID_SLOTS.
  switch (id) {
    case MOTION:
    case SESSION:
    case LAP_DATA:
    case EVENT:
    case PARTICIPANTS:
    case CAR_TELEMETRY:
    case CAR_STATUS:
    case SESSION_HISTORY: return true;
    default: return false;
  }
}

// The name field up to its first zero byte, invalid UTF-8 read as U+FFFD; control characters are dropped
// as for every text that comes from a game.
std::string decode_name(ByteView field) {
  std::size_t length = 0;
  while (length < field.size() && field[length] != std::byte{0}) ++length;
  const std::string_view raw(reinterpret_cast<const char*>(field.data()), length);
  std::string decoded;
  decoded.reserve(raw.size());
  // The loop has no step of its own; decode_utf8_at moves position forward.
  for (std::size_t position = 0; position < raw.size();) base::append_utf8(decoded, base::decode_utf8_at(raw, position));
  return base::strip_control_chars(decoded);
}

// Needs state.packet_format to be the datagram's own already. In the 2025 format car 1's record
// starts at 30 + 57 = 87 and its name at 94.
void take_participants(F1FeedState& state, ByteView datagram) {
  const FormatLayout& layout = layout_of(state.packet_format);
  for (std::size_t car = 0; car < layout.cars; ++car) {
    const std::size_t record = PARTICIPANTS_FIRST_RECORD + car * layout.participants_stride;
    const auto race_number = load_le<std::uint8_t>(datagram, record + layout.participant_race_number);
    state.race_numbers[car] = std::to_string(race_number);
    state.names[car] = decode_name(datagram.subspan(record + layout.participant_name, PARTICIPANT_NAME_SIZE));
  }
}

bool is_session_end(ByteView datagram) {
  return std::memcmp(datagram.data() + EVENT_CODE, "SEND", 4) == 0;
}

}  // namespace

std::string waiting_for_udp_message(std::uint16_t port) {
  return "Waiting for F1 UDP on port " + std::to_string(port);
}

F1FeedState new_f1_feed_state(std::uint16_t port) {
  F1FeedState state;
  state.port = port;
  state.snapshot = make_status_snapshot(false, F1_STATUS_SOURCE, waiting_for_udp_message(port));
  return state;
}

bool accept_f1_datagram(F1FeedState& state, std::span<const std::byte> datagram, ReceiveTime received_at) {
  const auto header = copy_le<PacketHeader>(datagram, 0);
  if (!header) return false;
  // Copies, since the packed header's fields cannot be bound to references.
  const std::uint16_t format = header->packet_format;
  const std::uint8_t id = header->packet_id;
  const std::uint8_t player = header->player_car_index;
  const std::uint64_t session_uid = header->session_uid;
  const std::uint32_t frame_id = header->overall_frame_identifier;
  if ((format != FORMAT_2025 && format != FORMAT_2026) || header->packet_version != PACKET_VERSION) return false;
  // Valid indexes are 0 to 21 in the 2025 format and 0 to 23 in the 2026 one.
  if (player >= layout_of(format).cars) return false;
  if (!is_kept_packet_id(id) || datagram.size() != packet_length(format, id)) return false;
  // History packets for other cars would overwrite the player's in the single slot for this id.
  if (id == SESSION_HISTORY && load_le<std::uint8_t>(datagram, session_history::CAR_INDEX) != player) return false;

  // The first datagram finds no session_uid and so takes the reset path. A gap of exactly 3
  // seconds still continues the session; a longer one starts it afresh even with the same uid.
  const bool same_session = state.session_uid == session_uid && state.packet_format == format &&
                            state.player_car_index == player &&
                            (!state.last_received_at || received_at - *state.last_received_at <= SESSION_SILENCE_LIMIT);
  if (!same_session) {
    // Nothing of the old session survives, not even a frame order that would refuse this datagram.
    state = new_f1_feed_state(state.port);
    state.session_uid = session_uid;
    state.packet_format = format;
    state.player_car_index = player;
  } else if (const auto& last = state.last_frame_ids[id]) {
    // The signed difference survives wrap-around: from 4294967295 to 2 is 3 ahead, while from 500
    // to 498 is -2, behind. An equal frame gives 0 and is accepted.
    const auto ahead = static_cast<std::int32_t>(frame_id - *last);
    if (ahead < 0) {
      auto& first_refused = state.first_refused_at[id];
      if (!first_refused) first_refused = received_at;
      // Either limit suffices: a second late datagram 500 ms after the first is taken, as is the
      // tenth within a few milliseconds.
      const bool restart = ++state.refused_behind[id] >= FRAME_RESTART_AFTER_DATAGRAMS ||
                           received_at - *first_refused >= FRAME_RESTART_AFTER;
      if (!restart) return false;
    }
  }
  // Any accepted datagram of this id ends its run of refusals.
  state.refused_behind[id] = 0;
  state.first_refused_at[id].reset();
  state.last_frame_ids[id] = frame_id;
  state.last_received_at = received_at;

  if (id == PARTICIPANTS) take_participants(state, datagram);
  if (id == EVENT && is_session_end(datagram)) {
    // Only the stored packets go; session, names and frame order stay, so late datagrams are still
    // checked against them.
    for (auto& slot : state.packets) slot.reset();
    state.snapshot = make_status_snapshot(false, F1_STATUS_SOURCE, F1_SESSION_ENDED_MESSAGE);
    return true;
  }
  auto& slot = state.packets[id];
  // An existing slot is reused, so assign can keep the vector's memory.
  if (!slot) slot.emplace();
  slot->received_at = received_at;
  slot->bytes.assign(datagram.begin(), datagram.end());
  return true;
}

}  // namespace velorin::game_data::f1
