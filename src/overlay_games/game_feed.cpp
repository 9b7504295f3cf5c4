/*
 * Runs one feed cycle at a time: reads the selected game, polls its source and publishes what it
 * finds under the selection's generation. The selection, the publishing and the data sources are
 * reached through GameFeedHooks, so a caller can replace them. A changed generation resets the
 * socket, F1 intake and Assetto Corsa state before the game is polled, and run_f1 relies on the
 * intake made there.
 */
#include "overlay_games/game_feed.h"

#include "game_data/f1/f1_intake.h"
#include "game_data/f1/f1_snapshot.h"

namespace velorin::overlay_games {
namespace {

// Keeps the F1 feed state between cycles: accept adds datagrams to it and build derives a snapshot
// for the given time. A new object means a new state, which is how a new selection forgets the old
// one.
class F1FeedIntake final : public F1Intake {
 public:
  explicit F1FeedIntake(std::uint16_t port) : state_(game_data::f1::new_f1_feed_state(port)) {}
  void accept(platform::ByteView datagram, platform::MonotonicTime received) override {
    game_data::f1::accept_f1_datagram(state_, datagram, received);  // a refused datagram changes nothing
  }
  game_data::TelemetrySnapshot build(platform::MonotonicTime now) override {
    return game_data::f1::build_f1_snapshot(state_, now);
  }

 private:
  game_data::f1::F1FeedState state_;
};

}  // namespace

std::string f1_port_busy_message(std::uint16_t port) {
  return "UDP port " + std::to_string(port) + " is busy. Choose another port in Velorin and the F1 game.";
}

std::string f1_port_setup_failed_message(std::uint16_t port, std::string_view system_text) {
  return "Could not set up UDP port " + std::to_string(port) + ": " + std::string(system_text);
}

GameFeedHooks default_game_feed_hooks() {
  GameFeedHooks hooks;
  hooks.read_selection = [] { return read_overlay_game_selection(); };
  hooks.publish = [](std::uint64_t generation, game_data::TelemetrySnapshot snapshot) {
    publish_overlay_game_snapshot(generation, std::move(snapshot));
  };
  hooks.open_f1_socket = [](std::uint16_t port) { return net::open_loopback_udp_receiver(port); };
  hooks.new_f1_intake = [](std::uint16_t port) -> std::unique_ptr<F1Intake> { return std::make_unique<F1FeedIntake>(port); };
  hooks.read_assetto_corsa = [](AcFeedState& state) { return read_assetto_corsa_snapshot(state); };
  return hooks;
}

GameFeed::GameFeed(GameFeedHooks hooks)
    : hooks_(std::move(hooks)),
      buffer_(F1_DATAGRAM_BUFFER),
      bind_timer_(platform::monotonic_now() - std::chrono::seconds(3)) {}

void GameFeed::start_selection(const OverlayGameSelection& selection) {
  // Every selection, even of the same game and port, starts from nothing: a new socket, empty state.
  socket_.reset();
  f1_intake_ = hooks_.new_f1_intake(selection.port);
  ac_state_ = AcFeedState{};
  // Three seconds back, so that much of the bind wait has already passed when run_f1 looks at it.
  bind_timer_ = platform::monotonic_now() - std::chrono::seconds(3);
  last_generation_ = selection.generation;
}

void GameFeed::run_f1(const OverlayGameSelection& selection) {
  if (!socket_) {
    const auto now = platform::monotonic_now();
    // Returns without publishing. The timer is set before the attempt, so failed opens are spaced
    // out too.
    if (platform::elapsed_between(bind_timer_, now) <= F1_BIND_RETRY_AFTER) return;
    bind_timer_ = now;
    auto opening = hooks_.open_f1_socket(selection.port);
    if (!opening.receiver) {
      // Tried again after the bind wait; until then the status says which port failed.
      const std::string message = opening.problem == net::UdpOpenProblem::bind_failed
                                      ? f1_port_busy_message(selection.port)
                                      : f1_port_setup_failed_message(selection.port, opening.system_text);
      hooks_.publish(selection.generation,
                     game_data::make_status_snapshot(false, game_data::f1::F1_STATUS_SOURCE, message));
      return;
    }
    socket_ = std::move(opening.receiver);
  }

  // The limit hands control back even if datagrams arrive as fast as they are read; those still
  // queued are left for the next cycle.
  for (std::size_t count = 0; count < F1_DRAIN_LIMIT; ++count) {
    auto length = socket_->receive(buffer_);
    if (!length) break;  // nothing waiting, or any other error: the socket stays open
    const auto received = platform::monotonic_now();
    f1_intake_->accept(platform::ByteView(buffer_.data(), *length), received);
  }
  // Published even when no datagram came, with the current time rather than that of the last
  // datagram, so the snapshot can reflect a silence.
  hooks_.publish(selection.generation, f1_intake_->build(platform::monotonic_now()));
}

std::chrono::milliseconds GameFeed::run_cycle() {
  const OverlayGameSelection selection = hooks_.read_selection();
  if (selection.generation != last_generation_) start_selection(selection);

  if (selection.game == "f1") {
    run_f1(selection);
  } else if (selection.game == "ac") {
    hooks_.publish(selection.generation, hooks_.read_assetto_corsa(ac_state_));
  } else if (selection.game == "lmu") {
    // This hook may be left unset, in which case nothing is published.
    if (hooks_.read_lmu_frame) hooks_.publish(selection.generation, hooks_.read_lmu_frame());
  }
  // "iracing" matches no branch above, so such a cycle publishes nothing and differs just in the
  // wait it returns.
  return selection.game == "iracing" ? GAME_FEED_IRACING_PERIOD : GAME_FEED_PERIOD;
}

}  // namespace velorin::overlay_games
