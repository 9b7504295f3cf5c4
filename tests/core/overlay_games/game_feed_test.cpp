/*
 * These tests drive the game feed one cycle at a time and check what it publishes for the selected
 * game. In the first group every hook the feed calls is a fake that records its use, so the tests
 * control the selection, the F1 socket and intake, the Assetto Corsa reader and the clock. A new
 * selection generation is what makes the feed start afresh, even for the same game and port. The
 * second group uses the real selection record and real loopback sockets, to check that outdated
 * snapshots are dropped and that a busy port is tried again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "game_data/f1/f1_intake.h"
#include "net/udp_socket.h"
#include "overlay_games/game_feed.h"
#include "overlay_games/overlay_game_state.h"
#include "support/platform_fakes.h"

namespace velorin::overlay_games {
namespace {

using namespace std::chrono_literals;
using game_data::TelemetrySnapshot;

// One entry for each publish call, reduced to the parts the tests compare. The count of entries
// matters as much as their content, since several tests check that a cycle published nothing.
struct Published {
  std::uint64_t generation;
  std::string source;
  std::string message;
};

// A socket with datagrams queued in it; every receive after the last answers "none waiting".
class FakeReceiver final : public net::UdpReceiver {
 public:
  // The queue is shared with the test because the feed owns the receiver. Datagrams can be added
  // while the socket is open, and what is left in the queue is still there for a receiver opened
  // later.
  explicit FakeReceiver(std::shared_ptr<std::deque<std::string>> queue) : queue_(std::move(queue)) {}
  // Hands over one whole datagram per call. An empty optional means nothing is waiting, which
  // differs from a length of 0, an empty datagram.
  std::optional<std::size_t> receive(std::span<std::byte> buffer) override {
    if (queue_->empty()) return std::nullopt;
    const std::string datagram = queue_->front();
    queue_->pop_front();
    // A datagram longer than the buffer is cut and its rest is lost, since it has already left the
    // queue.
    const std::size_t length = std::min(datagram.size(), buffer.size());
    std::memcpy(buffer.data(), datagram.data(), length);
    return length;
  }

 private:
  std::shared_ptr<std::deque<std::string>> queue_;
};

// Lives outside the intake because the feed owns and replaces intakes, while the test needs the
// counts after one is gone.
struct IntakeLog {
  int intakes = 0;       // intakes made (one per selection)
  int accepted = 0;      // datagrams handed to the current intake
  std::string last;      // the last datagram's text
};

class FakeIntake final : public F1Intake {
 public:
  explicit FakeIntake(std::shared_ptr<IntakeLog> log) : log_(std::move(log)) {}
  void accept(platform::ByteView datagram, platform::MonotonicTime) override {
    ++log_->accepted;
    // Copies the bytes out, since the datagram is a view into a buffer that the test does not own.
    log_->last.assign(reinterpret_cast<const char*>(datagram.data()), datagram.size());
  }
  // Writes the count into the message, so a published snapshot shows how many datagrams were taken
  // in before it was built.
  TelemetrySnapshot build(platform::MonotonicTime) override {
    return game_data::make_status_snapshot(false, "f1-udp", "built after " + std::to_string(log_->accepted));
  }

 private:
  std::shared_ptr<IntakeLog> log_;
};

// A feed whose selection, publishing, socket and readers are all in the test's hands.
class GameFeedCycle : public ::testing::Test {
 protected:
  // Builds the hooks around this fixture's members, read at call time, so a test can change the
  // selection or next_open between cycles. The hooks capture the fixture by pointer, so the feed
  // must not outlive it. The LMU frame hook is left unset.
  GameFeedHooks hooks() {
    GameFeedHooks h;
    h.read_selection = [this] { return selection; };
    h.publish = [this](std::uint64_t generation, TelemetrySnapshot snapshot) {
      published.push_back({generation, std::string(snapshot.source), snapshot.message});
    };
    h.open_f1_socket = [this](std::uint16_t port) {
      ports_opened.push_back(port);
      net::UdpOpening opening;
      // Applies to every opening until a test changes it. A receiver comes with success alone; the
      // system's text is set just for the failure whose message quotes it.
      opening.problem = next_open;
      if (next_open == net::UdpOpenProblem::none) opening.receiver = std::make_unique<FakeReceiver>(queue);
      if (next_open == net::UdpOpenProblem::non_blocking_failed) opening.system_text = "Operation not supported";
      return opening;
    };
    h.new_f1_intake = [this](std::uint16_t) {
      ++intake_log->intakes;
      // The count starts again with every intake, so "built after 0" later proves that a new one
      // was made.
      intake_log->accepted = 0;
      return std::make_unique<FakeIntake>(intake_log);
    };
    h.read_assetto_corsa = [this](AcFeedState& state) {
      // Records the packet id found on entry, then leaves 7 behind. The next entry shows whether
      // the feed kept its state (7) or reset it (empty).
      ac_states_seen.push_back(state.last_packet_id);
      state.last_packet_id = 7;
      return game_data::make_status_snapshot(false, "assetto-corsa", "ac read");
    };
    return h;
  }
  // Raises the generation even when game and port stay the same, as choosing the same game again
  // counts as a new selection.
  void select(std::string game, std::uint16_t port = 20777) {
    selection.game = std::move(game);
    selection.port = port;
    ++selection.generation;
  }
  void queue_datagrams(int count) {
    for (int i = 0; i < count; ++i) queue->push_back("datagram " + std::to_string(i));
  }

  testing::FakeClock clock;
  OverlayGameSelection selection{"iracing", 20777, 0};
  std::vector<Published> published;
  std::vector<std::uint16_t> ports_opened;
  net::UdpOpenProblem next_open = net::UdpOpenProblem::none;
  std::shared_ptr<std::deque<std::string>> queue = std::make_shared<std::deque<std::string>>();
  std::shared_ptr<IntakeLog> intake_log = std::make_shared<IntakeLog>();
  std::vector<std::optional<std::int32_t>> ac_states_seen;
};

// With 300 datagrams waiting, the first cycle takes 256 and the second the other 44. The limit
// keeps a flood of packets from holding up a cycle, and the order of arrival is kept, so the last
// one seen is number 299.
TEST_F(GameFeedCycle, DrainsAtMost256DatagramsACycleAndPublishesOnce) {
  GameFeed feed(hooks());
  select("f1", 20800);
  queue_datagrams(300);
  EXPECT_EQ(feed.run_cycle(), 4ms);
  EXPECT_EQ(ports_opened, (std::vector<std::uint16_t>{20800}));
  EXPECT_EQ(intake_log->accepted, 256);
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].message, "built after 256");
  EXPECT_EQ(published[0].generation, selection.generation);

  feed.run_cycle();
  EXPECT_EQ(intake_log->accepted, 300);
  EXPECT_EQ(intake_log->last, "datagram 299");
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[1].message, "built after 300");

  feed.run_cycle();  // nothing arrived: still built and published
  ASSERT_EQ(published.size(), 3u);
  EXPECT_EQ(published[2].message, "built after 300");
  // The socket was opened once and kept over all three cycles.
  EXPECT_EQ(ports_opened.size(), 1u);
}

// Attempts fall at 0 and 2001 ms; the cycle at exactly 2000 ms neither opens nor publishes.
// Between attempts nothing new is published, so the busy message stays as the last word.
TEST_F(GameFeedCycle, BusyPortPublishesAtOnceAndRetriesAfterMoreThan2s) {
  GameFeed feed(hooks());
  next_open = net::UdpOpenProblem::bind_failed;
  select("f1", 20790);
  feed.run_cycle();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].source, "f1-udp");
  EXPECT_EQ(published[0].message, "UDP port 20790 is busy. Choose another port in Velorin and the F1 game.");
  EXPECT_EQ(published[0].generation, selection.generation);

  clock.advance(2000ms);
  feed.run_cycle();  // exactly 2 s: not yet
  EXPECT_EQ(ports_opened.size(), 1u);
  EXPECT_EQ(published.size(), 1u);
  clock.advance(1ms);
  feed.run_cycle();
  EXPECT_EQ(ports_opened.size(), 2u);
  EXPECT_EQ(published.size(), 2u);

  // Bound but not usable without waiting: closed again, the system's reason published, retried later.
  next_open = net::UdpOpenProblem::non_blocking_failed;
  // Counted from the latest attempt, so each failure costs a further wait of more than 2 s,
  // whatever its reason was.
  clock.advance(2001ms);
  feed.run_cycle();
  EXPECT_EQ(ports_opened.size(), 3u);
  ASSERT_EQ(published.size(), 3u);
  EXPECT_EQ(published[2].message, "Could not set up UDP port 20790: Operation not supported");
  EXPECT_EQ(published[2].generation, selection.generation);
  EXPECT_FALSE(feed.has_f1_socket());

  next_open = net::UdpOpenProblem::none;
  queue_datagrams(3);
  clock.advance(2001ms);
  feed.run_cycle();  // bound: drained and built in the same cycle
  EXPECT_TRUE(feed.has_f1_socket());
  ASSERT_EQ(published.size(), 4u);
  EXPECT_EQ(published[3].message, "built after 3");
}

TEST_F(GameFeedCycle, SameSelectionAgainReopensTheSocketWithAFreshIntake) {
  GameFeed feed(hooks());
  select("f1");
  queue_datagrams(5);
  feed.run_cycle();
  EXPECT_EQ(intake_log->accepted, 5);
  const int intakes = intake_log->intakes;

  // The clock is not moved, so an ordinary retry would not be due yet. The reopening comes from
  // the new generation alone.
  select("f1");
  feed.run_cycle();  // the bind timer restarted 3 s in the past: bound at once
  EXPECT_EQ(ports_opened.size(), 2u);
  EXPECT_EQ(intake_log->intakes, intakes + 1);
  // The first five datagrams went to the old intake and the queue is empty, so the new one has
  // taken in none. Data from before the selection does not carry over.
  EXPECT_EQ(published.back().message, "built after 0");

  select("ac");  // leaving F1 closes the socket in the first cycle
  feed.run_cycle();
  EXPECT_FALSE(feed.has_f1_socket());
}

TEST_F(GameFeedCycle, AssettoCorsaStateLivesUntilTheNextSelectionAndIracingPublishesNothing) {
  GameFeed feed(hooks());
  EXPECT_EQ(feed.run_cycle(), 100ms);  // iRacing at start
  EXPECT_TRUE(published.empty());

  select("ac");
  EXPECT_EQ(feed.run_cycle(), 4ms);
  feed.run_cycle();
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[1].message, "ac read");
  // Empty on the first cycle and 7 on the second: the same state object was handed in again.
  EXPECT_EQ(ac_states_seen, (std::vector<std::optional<std::int32_t>>{std::nullopt, 7}));

  select("iracing");
  EXPECT_EQ(feed.run_cycle(), 100ms);
  EXPECT_EQ(feed.run_cycle(), 100ms);
  // Still the two Assetto Corsa snapshots: cycles with iRacing selected add none of their own.
  EXPECT_EQ(published.size(), 2u);

  select("ac");
  feed.run_cycle();
  EXPECT_EQ(ac_states_seen.back(), std::nullopt);  // reset by the selection change
}

// Without a frame hook the feed keeps its 4 ms pace but publishes nothing. With one that returns a
// frame, each of the two cycles publishes once.
TEST_F(GameFeedCycle, LmuPublishesOneFrameACycleOnceThereIsAFrame) {
  auto without_frame = hooks();
  GameFeed feed(without_frame);
  select("lmu");
  EXPECT_EQ(feed.run_cycle(), 4ms);
  EXPECT_TRUE(published.empty());

  auto with_frame = hooks();
  with_frame.read_lmu_frame = [] { return game_data::make_status_snapshot(false, "lmu-shared-memory", "lmu frame"); };
  GameFeed lmu_feed(with_frame);
  lmu_feed.run_cycle();
  lmu_feed.run_cycle();
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[1].message, "lmu frame");
}

// The real selection record: a snapshot built while the selection changed never appears.
class GameFeedWithState : public ::testing::Test {
 protected:
  // The selection record is shared by the whole process, so it is put back to its initial state
  // before each test; otherwise a selection or snapshot from an earlier test would show up in the
  // next.
  void SetUp() override {
    overlay_game_state().clear_poison();
    overlay_game_state().with([](OverlayGameState& state) { state = OverlayGameState{}; });
  }
};

TEST_F(GameFeedWithState, SnapshotOfAnOldGenerationIsDropped) {
  auto hooks = default_game_feed_hooks();
  int reads = 0;
  hooks.read_assetto_corsa = [&reads](AcFeedState&) {
    ++reads;
    // Moves the generation on while the read is under way, so "read 1" belongs to a selection that
    // no longer holds when it is published. This happens on the first read alone, so the second
    // cycle can succeed.
    if (reads == 1) select_overlay_game("ac", 20777);  // the user chooses again meanwhile
    return game_data::make_status_snapshot(false, "assetto-corsa", "read " + std::to_string(reads));
  };
  GameFeed feed(std::move(hooks));
  select_overlay_game("ac", 20777);
  feed.run_cycle();
  auto snapshot = clone_overlay_game_snapshot();
  // Still the placeholder of the new selection: the late snapshot changed neither the snapshot nor
  // the settings message.
  EXPECT_EQ(snapshot.source, "overlay-game-waiting");
  EXPECT_EQ(snapshot.message, "Waiting for selected game");
  EXPECT_EQ(read_overlay_game_settings().message, "Waiting for telemetry");

  feed.run_cycle();
  snapshot = clone_overlay_game_snapshot();
  EXPECT_EQ(snapshot.source, "assetto-corsa");
  EXPECT_EQ(snapshot.message, "read 2");
  EXPECT_EQ(read_overlay_game_settings().message, "read 2");
}

TEST_F(GameFeedWithState, RealIntakeWaitsOnTheSelectedPortUntilDatagramsCome) {
  GameFeed feed(default_game_feed_hooks());
  for (std::uint16_t port = 47300; port < 47400; ++port) {
    // The probing receiver is a temporary that is destroyed at the end of this condition, which
    // frees the port again before the feed binds it.
    if (!net::open_loopback_udp_receiver(port).receiver) continue;  // taken by someone else
    select_overlay_game("f1", port);
    feed.run_cycle();
    ASSERT_TRUE(feed.has_f1_socket());
    EXPECT_EQ(read_overlay_game_settings().message, game_data::f1::waiting_for_udp_message(port));
    EXPECT_EQ(clone_overlay_game_snapshot().source, "f1-udp");
    // One free port is enough. The failure below the loop is reached if all of them were taken.
    return;
  }
  FAIL() << "no free loopback port";
}

// The loopback socket itself: a port another program holds gives the busy status at once, and the
// next attempt after the holder let go binds without a new selection.
TEST_F(GameFeedWithState, BusyLoopbackPortBindsAfterTheHolderExits) {
  testing::FakeClock clock;
  std::unique_ptr<net::UdpReceiver> holder;
  std::uint16_t port = 0;
  // Stops at the first port that opens and keeps that receiver, so the port is truly in use when
  // the feed tries it.
  for (std::uint16_t candidate = 47000; candidate < 47200 && !holder; ++candidate) {
    auto opening = net::open_loopback_udp_receiver(candidate);
    if (opening.receiver) {
      holder = std::move(opening.receiver);
      port = candidate;
    }
  }
  ASSERT_TRUE(holder) << "no free loopback port";

  auto log = std::make_shared<IntakeLog>();
  auto hooks = default_game_feed_hooks();
  // The socket is real but the intake is a fake, so the test can send any text and count what
  // arrives without building a valid F1 packet.
  hooks.new_f1_intake = [log](std::uint16_t) {
    log->accepted = 0;
    return std::make_unique<FakeIntake>(log);
  };
  GameFeed feed(std::move(hooks));
  select_overlay_game("f1", port);
  feed.run_cycle();
  EXPECT_EQ(read_overlay_game_settings().message,
            "UDP port " + std::to_string(port) + " is busy. Choose another port in Velorin and the F1 game.");
  EXPECT_EQ(clone_overlay_game_snapshot().source, "f1-udp");
  EXPECT_FALSE(feed.has_f1_socket());

  holder.reset();
  // 1000 ms and then 1001 ms add up to 2001 ms since the failed attempt, just past the limit.
  // Freeing the port does not bring the retry forward.
  clock.advance(1000ms);
  feed.run_cycle();
  EXPECT_FALSE(feed.has_f1_socket());  // not due yet
  clock.advance(1001ms);
  feed.run_cycle();
  ASSERT_TRUE(feed.has_f1_socket());

  auto sender = net::UdpSender::open();
  ASSERT_TRUE(sender) << sender.error();
  const std::string text = "motion";
  ASSERT_TRUE((*sender)->send_to_loopback(port, std::as_bytes(std::span(text))));
  // Delivery through the system takes real time, which the fake clock does not govern. The loop
  // therefore sleeps and runs cycles for about half a second at most, ending as soon as the
  // datagram is taken in.
  for (int i = 0; i < 100 && log->accepted == 0; ++i) {
    std::this_thread::sleep_for(5ms);
    feed.run_cycle();
  }
  EXPECT_EQ(log->accepted, 1);
  EXPECT_EQ(log->last, "motion");
  EXPECT_EQ(read_overlay_game_settings().message, "built after 1");
}

}  // namespace
}  // namespace velorin::overlay_games
