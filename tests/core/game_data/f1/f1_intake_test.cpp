/*
 * Checks which F1 datagrams accept_f1_datagram takes into an F1FeedState and what each one does to
 * that state. The tests build datagrams with the f1_standin writer, feed them in with made-up
 * receive times, and look at the slots, names, frame ids and status message afterwards. One state
 * is carried through the calls of a case, so the order of datagrams and the time between them
 * decide the result: a frame behind the last one of its id is refused, while a new session,
 * format, player or long silence clears what was stored.
 */
#include "game_data/f1/f1_intake.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "f1_packet_writer.h"

namespace velorin::game_data::f1 {
namespace {

using namespace std::chrono_literals;
using f1_standin::F1Datagram;
using f1_standin::HeaderFields;

// Well past the clock's zero, so a case may go back five seconds, and a stored packet's time can't
// equal the ReceiveTime{} that stands for an empty slot in a fingerprint.
const ReceiveTime T0 = ReceiveTime{} + 1000s;

// Everything accept_f1_datagram may change, to show that a refusal changed nothing.
struct Fingerprint {
  std::optional<std::uint64_t> session_uid;
  std::vector<std::pair<ReceiveTime, std::vector<std::byte>>> packets;
  std::array<std::string, MAX_CARS> names, race_numbers;
  std::array<std::optional<std::uint32_t>, PACKET_ID_SLOTS> last_frame_ids;
  std::optional<ReceiveTime> last_received_at;
  unsigned player;
  std::uint16_t format;
  std::string message;
  bool operator==(const Fingerprint&) const = default;
};

Fingerprint fingerprint(const F1FeedState& state) {
  Fingerprint print{state.session_uid, {}, state.names, state.race_numbers, state.last_frame_ids,
                    state.last_received_at, state.player_car_index, state.packet_format, state.snapshot.message};
  // An empty slot still adds an entry, which keeps each packet at the position of its id; a packet
  // that moved to another slot would make the fingerprints differ.
  for (const auto& slot : state.packets)
    print.packets.emplace_back(slot ? slot->received_at : ReceiveTime{}, slot ? slot->bytes : std::vector<std::byte>{});
  return print;
}

// A state holding one car-telemetry datagram of the default session, frame 10.
F1FeedState state_with_telemetry(std::uint16_t format = 2025) {
  F1FeedState state = new_f1_feed_state();
  // EXPECT and not ASSERT: a failing ASSERT returns without a value, which doesn't compile in a
  // function that returns a state.
  EXPECT_TRUE(accept_f1_datagram(state, F1Datagram(f1_standin::CAR_TELEMETRY_ID, {.format = format, .frame = 10}).bytes(), T0));
  return state;
}

TEST(F1Intake, InitialStateWaitsOnTheSelectedPort) {
  const F1FeedState state = new_f1_feed_state();
  EXPECT_EQ(state.snapshot.source, "f1-udp");
  EXPECT_EQ(state.snapshot.message, "Waiting for F1 UDP on port 20777");
  EXPECT_FALSE(state.snapshot.connected);
  EXPECT_FALSE(state.snapshot.telemetry);
  EXPECT_FALSE(state.session_uid);
  // The format has a value before any datagram has come, while the session UID is still empty.
  EXPECT_EQ(state.packet_format, 2025);
  EXPECT_EQ(new_f1_feed_state(20999).snapshot.message, "Waiting for F1 UDP on port 20999");
}

TEST(F1Intake, AcceptsExactlyEachIdsLengthInItsOwnFormat) {
  struct Case {
    const char* what;
    std::uint8_t id;
    std::uint16_t format;       // written in the header
    std::uint16_t length_of;    // the format whose length the datagram has
    int length_change;          // bytes added to that length
    std::uint8_t player;
    bool accepted;
  };
  // The lengths are tried one byte to either side and swapped between formats, so a length valid
  // in one format doesn't pass in the other. The player rows fix the highest car index: 21 in 2025
  // and 23 in 2026, with the next index refused.
  const Case cases[] = {
      {"motion 2025", 0, 2025, 2025, 0, 0, true},
      {"motion 2026", 0, 2026, 2026, 0, 0, true},
      {"motion 2025 one byte short", 0, 2025, 2025, -1, 0, false},
      {"motion 2025 one byte over", 0, 2025, 2025, 1, 0, false},
      {"session 2025", 1, 2025, 2025, 0, 0, true},
      {"session 2026", 1, 2026, 2026, 0, 0, true},
      {"session 2026 with the 2025 length", 1, 2026, 2025, 0, 0, false},
      {"lap data 2025", 2, 2025, 2025, 0, 0, true},
      {"lap data 2026", 2, 2026, 2026, 0, 0, true},
      {"event", 3, 2025, 2025, 0, 0, true},
      {"event 2026", 3, 2026, 2026, 0, 0, true},
      {"event truncated", 3, 2025, 2025, -16, 0, false},
      {"participants 2025", 4, 2025, 2025, 0, 0, true},
      {"participants 2026", 4, 2026, 2026, 0, 0, true},
      {"car telemetry 2025", 6, 2025, 2025, 0, 0, true},
      {"car telemetry 2025 with the 2026 length", 6, 2025, 2026, 0, 0, false},
      {"car telemetry 2026 with the 2026 length", 6, 2026, 2026, 0, 0, true},
      {"car status 2025", 7, 2025, 2025, 0, 0, true},
      {"car status 2026", 7, 2026, 2026, 0, 0, true},
      {"car status 2025 with the 2026 length", 7, 2025, 2026, 0, 0, false},
      {"session history", 11, 2025, 2025, 0, 0, true},
      {"session history oversized", 11, 2025, 2025, 2600, 0, false},
      {"player 21 in 2025", 6, 2025, 2025, 0, 21, true},
      {"player 22 in 2025", 6, 2025, 2025, 0, 22, false},
      {"player 22 in 2026", 6, 2026, 2026, 0, 22, true},
      {"player 23 in 2026", 6, 2026, 2026, 0, 23, true},
      {"player 24 in 2026", 6, 2026, 2026, 0, 24, false},
      {"player 255 in 2026", 6, 2026, 2026, 0, 255, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The length comes from length_of and the header from format, which is how a row gives a
    // datagram the other format's size. For the truncated event, 45 bytes less 16 leaves 29.
    const std::size_t length = f1_standin::f1_packet_length(c.length_of, c.id) + c.length_change;
    F1Datagram datagram(c.id, {.format = c.format, .player = c.player}, length);
    // Byte 29 of a session history names the car it is about. It has to match the header's player,
    // or the datagram would be refused for that and not for its length.
    if (c.id == f1_standin::SESSION_HISTORY_ID) datagram.put_u8(29, c.player);
    F1FeedState state = new_f1_feed_state();
    EXPECT_EQ(accept_f1_datagram(state, datagram.bytes(), T0), c.accepted);
    EXPECT_EQ(state.packets[c.id].has_value(), c.accepted);
  }
}

TEST(F1Intake, RefusalsLeaveAFilledStateExactlyAsItWas) {
  F1FeedState state = state_with_telemetry();
  F1Datagram names(f1_standin::PARTICIPANTS_ID, {.frame = 11});
  f1_standin::write_participant(names, 0, 44, "Kept Name");
  ASSERT_TRUE(accept_f1_datagram(state, names.bytes(), T0 + 1s));
  // Taken after both datagrams, so slots, names, numbers and frame ids all hold something that a
  // faulty refusal could overwrite.
  const Fingerprint before = fingerprint(state);

  std::vector<std::pair<std::string, F1Datagram>> refused;
  // Frame 12 is ahead of the stored frames 10 and 11, so in these rows the frame order can't be
  // the reason for the refusal. Only the "frame behind" row uses 9.
  refused.emplace_back("28 bytes", F1Datagram(f1_standin::CAR_TELEMETRY_ID, {.frame = 12}, 28));
  refused.emplace_back("empty", F1Datagram(f1_standin::CAR_TELEMETRY_ID, {.frame = 12}, 0));
  refused.emplace_back("format 2024", F1Datagram(f1_standin::CAR_TELEMETRY_ID, {.format = 2024, .frame = 12}));
  refused.emplace_back("version 2", F1Datagram(f1_standin::CAR_TELEMETRY_ID, {.version = 2, .frame = 12}));
  refused.emplace_back("version 0", F1Datagram(f1_standin::CAR_TELEMETRY_ID, {.version = 0, .frame = 12}));
  refused.emplace_back("frame behind", F1Datagram(f1_standin::CAR_TELEMETRY_ID, {.frame = 9}));
  // A changed player normally starts the state over. Index 22 doesn't exist in the 2025 format, so
  // it must be refused before anything is cleared.
  refused.emplace_back("other player out of range", F1Datagram(f1_standin::CAR_TELEMETRY_ID, {.frame = 12, .player = 22}));
  F1Datagram history(f1_standin::SESSION_HISTORY_ID, {.frame = 12, .player = 0});
  history.put_u8(29, 1);
  refused.emplace_back("history of another car", history);
  // The ids up to 17 that the table of accepted lengths doesn't have, and 255. Each is tried at
  // four lengths, among them the event's 45 bytes, so a familiar length doesn't get an unwanted id
  // in.
  for (int id : {5, 8, 9, 10, 12, 13, 14, 15, 16, 17, 255}) {
    for (std::size_t length : {std::size_t{29}, std::size_t{45}, std::size_t{1352}, std::size_t{1460}}) {
      F1Datagram unwanted(static_cast<std::uint8_t>(id), {.frame = 12}, length);
      refused.emplace_back("id " + std::to_string(id) + " length " + std::to_string(length), unwanted);
    }
  }
  for (const auto& [what, datagram] : refused) {
    SCOPED_TRACE(what);
    // One second after the last accepted datagram, inside the three seconds of silence allowed, so
    // no reset can hide a change. The same state goes through every refusal, and the check after
    // each one names the datagram that altered it.
    EXPECT_FALSE(accept_f1_datagram(state, datagram.bytes(), T0 + 2s));
    EXPECT_EQ(fingerprint(state), before);
  }
}

TEST(F1Intake, FrameOrderPerPacketIdWithWrappingDifference) {
  struct Case {
    std::uint32_t first, second;
    bool accepted;
  };
  // The order depends on second minus first, taken as a wrapping 32-bit number. From 4294967290 to
  // 5 the difference is 11, so the frame is ahead; the other way it is -11 and the frame is
  // behind. 2147483647 is the largest step forward, and one more counts as behind. The same frame
  // again is taken.
  const Case cases[] = {
      {100, 100, true}, {100, 101, true}, {100, 99, false}, {4294967290u, 5, true}, {5, 4294967290u, false},
      {0, 2147483647u, true}, {0, 2147483648u, false}, {4294967295u, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
    F1FeedState state = new_f1_feed_state();
    ASSERT_TRUE(accept_f1_datagram(state, F1Datagram(f1_standin::CAR_TELEMETRY_ID, {.frame = c.first}).bytes(), T0));
    EXPECT_EQ(accept_f1_datagram(state, F1Datagram(f1_standin::CAR_TELEMETRY_ID, {.frame = c.second}).bytes(), T0 + 1ms),
              c.accepted);
    // A refused datagram moves neither the frame id nor the receive time, so it can't put off the
    // reset that follows a long silence.
    EXPECT_EQ(state.last_frame_ids[f1_standin::CAR_TELEMETRY_ID], c.accepted ? c.second : c.first);
    EXPECT_EQ(state.last_received_at, c.accepted ? T0 + 1ms : T0);
  }

  // Another id keeps its own order: a motion datagram behind the telemetry's frame is taken.
  F1FeedState state = new_f1_feed_state();
  ASSERT_TRUE(accept_f1_datagram(state, F1Datagram(f1_standin::CAR_TELEMETRY_ID, {.frame = 500}).bytes(), T0));
  EXPECT_TRUE(accept_f1_datagram(state, F1Datagram(f1_standin::MOTION_ID, {.frame = 20}).bytes(), T0));
  EXPECT_FALSE(accept_f1_datagram(state, F1Datagram(f1_standin::MOTION_ID, {.frame = 19}).bytes(), T0));
}

// One frame far ahead (corrupted, forged, or the count restarted) must not stop the feed: the game's
// frames that keep coming behind it are taken again after ten of them, or half a second after the
// first; a lone late datagram stays refused and counts nothing towards that.
TEST(F1Intake, FramesBehindAFarAheadOneAreTakenAgainSoon) {
  std::vector<F1Datagram> sent;  // each datagram lives as long as the test
  // Stores the datagram before handing out its bytes, so they don't point into a temporary that is
  // already gone.
  const auto telemetry = [&](std::uint32_t frame) {
    return sent.emplace_back(f1_standin::CAR_TELEMETRY_ID, HeaderFields{.frame = frame}).bytes();
  };
  struct Case {
    const char* what;
    std::chrono::milliseconds apart;  // between the game's datagrams
    int refused;                      // behind the far-ahead frame before one is taken
  };
  // Each row reaches one of the two limits before the other. At 16 ms the tenth frame comes 144 ms
  // after the first, well under half a second; at 500 ms the second frame is already half a second
  // after the first, long before there are ten.
  const Case cases[] = {
      {"at 60 Hz, the tenth", 16ms, 9},
      {"at 2 Hz, half a second after the first", 500ms, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    F1FeedState state = new_f1_feed_state();
    ReceiveTime at = T0;
    ASSERT_TRUE(accept_f1_datagram(state, telemetry(100), at));
    // 2^30 is less than half the 32-bit range ahead of 100, so this frame is taken, and the game's
    // next frame, 101, then counts as behind.
    ASSERT_TRUE(accept_f1_datagram(state, telemetry(1u << 30), at += 1ms));
    std::uint32_t frame = 101;
    for (int i = 0; i < c.refused; ++i) EXPECT_FALSE(accept_f1_datagram(state, telemetry(frame++), at += c.apart)) << i;
    EXPECT_TRUE(accept_f1_datagram(state, telemetry(frame), at += c.apart));
    EXPECT_EQ(state.last_frame_ids[f1_standin::CAR_TELEMETRY_ID], frame);
    EXPECT_TRUE(accept_f1_datagram(state, telemetry(frame + 1), at += c.apart));
    // The frame just taken is now one behind and is refused at once: the run that let the order
    // restart doesn't carry over.
    EXPECT_FALSE(accept_f1_datagram(state, telemetry(frame), at += c.apart));  // order holds again
  }

  F1FeedState state = new_f1_feed_state();
  ReceiveTime at = T0;
  // Sends 100, 99, 102, 101 and so on up to 138, 137. The twenty late frames are more than ten and
  // span 608 ms, past both limits, yet each stays refused because a frame in order is taken
  // between them.
  for (std::uint32_t frame = 100; frame < 140; frame += 2) {
    ASSERT_TRUE(accept_f1_datagram(state, telemetry(frame), at += 16ms));
    EXPECT_FALSE(accept_f1_datagram(state, telemetry(frame - 1), at += 16ms)) << frame - 1;
  }
}

TEST(F1Intake, NewSessionFormatPlayerOrSilenceStartsOver) {
  struct Case {
    const char* what;
    HeaderFields next;
    std::chrono::nanoseconds after;
    bool reset;
  };
  const HeaderFields same{.frame = 5};  // behind frame 10: only a reset takes it
  // Fields a row doesn't name keep their defaults, so each reset has one cause. Silence must be
  // longer than 3 s: exactly 3 s keeps the session and one nanosecond more ends it. A receive time
  // five seconds earlier gives a negative gap, which must not be taken for a long one.
  const Case cases[] = {
      {"same session 3.0 s later", same, 3s, false},
      {"same session 3.1 s later", same, 3100ms, true},
      {"3 s and 1 ns later", same, 3s + 1ns, true},
      {"an earlier receive instant", same, -5s, false},
      {"another session UID", {.session_uid = 99, .frame = 5}, 1s, true},
      {"the other format", {.format = 2026, .frame = 5}, 1s, true},
      {"another player car", {.frame = 5, .player = 3}, 1s, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    F1FeedState state = state_with_telemetry();
    F1Datagram names(f1_standin::PARTICIPANTS_ID, {.frame = 10});
    f1_standin::write_participant(names, 1, 9, "Old Name");
    ASSERT_TRUE(accept_f1_datagram(state, names.bytes(), T0));
    // A text no reset would write, so the check below can tell a state that was kept from one that
    // started over.
    state.snapshot.message = "built";

    F1Datagram motion(f1_standin::MOTION_ID, c.next);
    F1Datagram telemetry(f1_standin::CAR_TELEMETRY_ID, c.next);
    // Motion goes first because this state has no motion frame yet: frame 5 is taken in every row,
    // and any reset happens here. The telemetry after it has the same header and time, so it can't
    // cause a reset itself and only shows whether frame 10 was forgotten.
    ASSERT_TRUE(accept_f1_datagram(state, motion.bytes(), T0 + c.after));
    // A frame behind the stored one is refused within the session and taken after a reset.
    EXPECT_EQ(accept_f1_datagram(state, telemetry.bytes(), T0 + c.after), c.reset);
    // Participants aren't sent again, so a filled slot here can only be the old one.
    EXPECT_EQ(state.packets[f1_standin::PARTICIPANTS_ID].has_value(), !c.reset);
    EXPECT_EQ(state.names[1], c.reset ? "" : "Old Name");
    EXPECT_EQ(state.race_numbers[1], c.reset ? "" : "9");
    EXPECT_EQ(state.snapshot.message, c.reset ? "Waiting for F1 UDP on port 20777" : "built");
    EXPECT_EQ(state.session_uid, c.next.session_uid);
    EXPECT_EQ(state.packet_format, c.next.format);
    EXPECT_EQ(state.player_car_index, c.next.player);
    ASSERT_TRUE(state.packets[f1_standin::MOTION_ID]);
    EXPECT_EQ(state.packets[f1_standin::MOTION_ID]->received_at, T0 + c.after);
  }
}

TEST(F1Intake, ResetKeepsTheSelectedPortInItsStatus) {
  F1FeedState state = new_f1_feed_state(21000);
  // The second UID differs from the first, which forces a reset. Port 21000 isn't the default, so
  // a reset that fell back to 20777 would show.
  ASSERT_TRUE(accept_f1_datagram(state, F1Datagram(f1_standin::MOTION_ID, {.session_uid = 1}).bytes(), T0));
  ASSERT_TRUE(accept_f1_datagram(state, F1Datagram(f1_standin::MOTION_ID, {.session_uid = 2}).bytes(), T0));
  EXPECT_EQ(state.port, 21000);
  EXPECT_EQ(state.snapshot.message, "Waiting for F1 UDP on port 21000");
}

TEST(F1Intake, ParticipantNamesAndRaceNumbers) {
  struct Case {
    const char* what;
    std::string name_bytes;
    std::uint8_t race_number;
    std::string name, number;
  };
  // In "\xC3\x28" the first byte opens a two-byte letter but "(" can't continue it, so that byte
  // becomes the replacement character EF BF BD and "(" stays. 31 letters and \xC3 fill all 32
  // bytes, which cuts the last letter off the same way. The literal with \x1B is split because the
  // C after it would be read as another hex digit.
  const Case cases[] = {
      {"plain", "Max Standin", 7, "Max Standin", "7"},
      {"32 bytes without terminator", std::string(32, 'A'), 0, std::string(32, 'A'), "0"},
      {"invalid UTF-8", "\xC3\x28", 255, "\xEF\xBF\xBD(", "255"},
      {"two-byte letters", "Ren\xC3\xA9", 12, "Ren\xC3\xA9", "12"},
      {"cut in the middle of a letter", std::string(31, 'B') + "\xC3", 100, std::string(31, 'B') + "\xEF\xBF\xBD", "100"},
      {"control characters dropped", "A\tB\x1B" "C", 1, "ABC", "1"},
      {"no trimming", "  Spaced  ", 2, "  Spaced  ", "2"},
      {"empty", "", 3, "", "3"},
  };
  for (std::uint16_t format : {2025, 2026}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << format << " " << c.what);
      // The index of the last car differs by format, so a reader that used one format's count for
      // both would miss this record or go past the end.
      const int last = f1_standin::f1_car_count(format) - 1;
      F1Datagram packet(f1_standin::PARTICIPANTS_ID, {.format = format});
      packet.put_u8(29, 1);  // the active-car count is not what decides which records are read
      f1_standin::write_participant(packet, 0, c.race_number, c.name_bytes);
      f1_standin::write_participant(packet, last, 42, "Last Car");
      F1FeedState state = new_f1_feed_state();
      ASSERT_TRUE(accept_f1_datagram(state, packet.bytes(), T0));
      EXPECT_EQ(state.names[0], c.name);
      EXPECT_EQ(state.race_numbers[0], c.number);
      EXPECT_EQ(state.names[last], "Last Car");
      EXPECT_EQ(state.race_numbers[last], "42");
      // Car 1 was never written and lies beyond the active count of 1, yet its number is "0" and
      // not empty, which shows that its record was read.
      EXPECT_EQ(state.race_numbers[1], "0");
      ASSERT_TRUE(state.packets[f1_standin::PARTICIPANTS_ID]);
    }
  }
}

TEST(F1Intake, SessionEndedEventEmptiesTheSlotsAndIsNotStored) {
  F1FeedState state = state_with_telemetry();
  F1Datagram names(f1_standin::PARTICIPANTS_ID, {.frame = 11});
  f1_standin::write_participant(names, 0, 5, "Stays");
  ASSERT_TRUE(accept_f1_datagram(state, names.bytes(), T0));

  // The event is reported as accepted although no slot keeps it; the loop below covers the event's
  // own slot too.
  EXPECT_TRUE(accept_f1_datagram(state, f1_standin::make_event({.frame = 12}, "SEND").bytes(), T0 + 1s));
  for (const auto& slot : state.packets) EXPECT_FALSE(slot);
  EXPECT_EQ(state.snapshot.source, "f1-udp");
  EXPECT_EQ(state.snapshot.message, "F1 session ended");
  EXPECT_EQ(state.session_uid, HeaderFields{}.session_uid);
  EXPECT_EQ(state.names[0], "Stays");
  EXPECT_EQ(state.race_numbers[0], "5");
  // Unlike a reset, the end of a session keeps the UID, names and frame ids, so telemetry still
  // has to follow on from frame 10. The event's frame 12 is recorded even though its bytes aren't
  // stored.
  EXPECT_EQ(state.last_frame_ids[f1_standin::CAR_TELEMETRY_ID], 10u);
  EXPECT_EQ(state.last_frame_ids[f1_standin::EVENT_ID], 12u);

  // The same session fills the slots again; any other event code is stored.
  EXPECT_TRUE(accept_f1_datagram(state, F1Datagram(f1_standin::CAR_TELEMETRY_ID, {.frame = 13}).bytes(), T0 + 2s));
  EXPECT_TRUE(state.packets[f1_standin::CAR_TELEMETRY_ID]);
  // Differs from the ending code only in the last letter, so all four have to match before the
  // slots are emptied.
  EXPECT_TRUE(accept_f1_datagram(state, f1_standin::make_event({.frame = 14}, "SENx").bytes(), T0 + 2s));
  ASSERT_TRUE(state.packets[f1_standin::EVENT_ID]);
  EXPECT_EQ(state.packets[f1_standin::EVENT_ID]->bytes.size(), 45u);
}

}  // namespace
}  // namespace velorin::game_data::f1
