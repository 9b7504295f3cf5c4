// Random datagram sequences through the F1 intake and the snapshot builder. The input is a chain of
// records: a 2-byte length, a 1-byte clock step (tens of milliseconds), then that many datagram bytes.
// A refused datagram must leave the state exactly as it was; a kept one must have its id's exact
// length; names must be valid UTF-8 without control characters; the builder must never fail.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "base/text.h"
#include "game_data/f1/f1_intake.h"
#include "game_data/f1/f1_snapshot.h"

namespace {

using namespace velorin::game_data::f1;

bool same_state(const F1FeedState& a, const F1FeedState& b) {
  for (std::size_t id = 0; id < PACKET_ID_SLOTS; ++id) {
    if (a.packets[id].has_value() != b.packets[id].has_value()) return false;
    if (a.packets[id] && (a.packets[id]->received_at != b.packets[id]->received_at || a.packets[id]->bytes != b.packets[id]->bytes))
      return false;
  }
  return a.session_uid == b.session_uid && a.names == b.names && a.race_numbers == b.race_numbers &&
         a.last_frame_ids == b.last_frame_ids && a.last_received_at == b.last_received_at &&
         a.player_car_index == b.player_car_index && a.packet_format == b.packet_format && a.port == b.port &&
         a.snapshot.message == b.snapshot.message && a.snapshot.source == b.snapshot.source;
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  F1FeedState state = new_f1_feed_state(20777);
  ReceiveTime now = ReceiveTime{} + std::chrono::hours(1);
  std::size_t position = 0;
  while (size - position >= 3) {
    std::uint16_t length;
    std::memcpy(&length, data + position, 2);
    now += std::chrono::milliseconds(10 * data[position + 2]);
    position += 3;
    length = static_cast<std::uint16_t>(std::min<std::size_t>(length, size - position));
    const auto datagram = std::as_bytes(std::span(data + position, length));
    position += length;

    const F1FeedState before = state;
    if (!accept_f1_datagram(state, datagram, now)) check(same_state(before, state));

    for (std::size_t id = 0; id < PACKET_ID_SLOTS; ++id)
      if (state.packets[id]) check(state.packets[id]->bytes.size() == packet_length(state.packet_format, static_cast<std::uint8_t>(id)));
    check(state.player_car_index < layout_of(state.packet_format).cars);
    for (const auto& name : state.names) check(velorin::base::is_valid_utf8(name) && velorin::base::strip_control_chars(name) == name);

    const auto snapshot = build_f1_snapshot(state, now);
    if (snapshot.telemetry) check(snapshot.telemetry->cars.size() <= MAX_CARS);
  }
  return 0;
}
