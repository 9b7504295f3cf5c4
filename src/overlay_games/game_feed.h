#pragma once
// The game-feed thread: once per cycle it reads the overlay-game selection, runs the selected game's
// reader (the F1 UDP intake, the Assetto Corsa pages or the LMU frame) and publishes what it built into
// OverlayGameState under the generation it read, so a snapshot built while the user changed the
// selection is dropped. Cycles are 4 ms apart, 100 ms while iRacing is selected (nothing to do then).
//
// Thread contract: GameFeed and everything it holds (the F1 socket and intake, the Assetto Corsa state,
// the receive buffer) belong to the one feed thread; nothing else touches them. It reaches shared state
// only through OverlayGameState (the selection copy and each publish, each under that record's lock)
// and the Assetto Corsa process cache (its own lock); no lock is held while reading pages or sockets.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game_data/telemetry_snapshot.h"
#include "net/udp_socket.h"
#include "overlay_games/assetto_corsa/ac_reader.h"
#include "overlay_games/overlay_game_state.h"
#include "platform/clock.h"
#include "platform/shared_memory.h"

namespace velorin::overlay_games {

// The statuses of a socket that cannot listen name its port, so the user knows which one to change.
std::string f1_port_busy_message(std::uint16_t port);
std::string f1_port_setup_failed_message(std::uint16_t port, std::string_view system_text);

inline constexpr auto GAME_FEED_PERIOD = std::chrono::milliseconds(4);
inline constexpr auto GAME_FEED_IRACING_PERIOD = std::chrono::milliseconds(100);
inline constexpr auto F1_BIND_RETRY_AFTER = std::chrono::seconds(2);  // strictly more than this
inline constexpr std::size_t F1_DRAIN_LIMIT = 256;
inline constexpr std::size_t F1_DATAGRAM_BUFFER = 4096;

// The F1 decoding state of one selection: every datagram goes in, one snapshot a cycle comes out.
class F1Intake {
 public:
  virtual ~F1Intake() = default;
  virtual void accept(platform::ByteView datagram, platform::MonotonicTime received) = 0;
  virtual game_data::TelemetrySnapshot build(platform::MonotonicTime now) = 0;
};

// What the feed reaches outside itself; tests replace any of it.
struct GameFeedHooks {
  std::function<OverlayGameSelection()> read_selection;
  std::function<void(std::uint64_t generation, game_data::TelemetrySnapshot snapshot)> publish;
  std::function<net::UdpOpening(std::uint16_t port)> open_f1_socket;
  // A fresh intake for each selection, for its port.
  std::function<std::unique_ptr<F1Intake>(std::uint16_t port)> new_f1_intake;
  std::function<game_data::TelemetrySnapshot(AcFeedState&)> read_assetto_corsa;
  // One LMU frame; with none, nothing is published while LMU is selected.
  std::function<game_data::TelemetrySnapshot()> read_lmu_frame;
};

// The program's own: OverlayGameState, the loopback receiver, the F1 intake and builder, the Assetto
// Corsa reader. No LMU frame: the feed thread adds it (overlay_game_feed_loop).
GameFeedHooks default_game_feed_hooks();

class GameFeed {
 public:
  explicit GameFeed(GameFeedHooks hooks);

  // One cycle; answers how long to sleep before the next.
  std::chrono::milliseconds run_cycle();

  bool has_f1_socket() const { return socket_ != nullptr; }

 private:
  void start_selection(const OverlayGameSelection& selection);
  void run_f1(const OverlayGameSelection& selection);

  GameFeedHooks hooks_;
  std::unique_ptr<F1Intake> f1_intake_;
  AcFeedState ac_state_;
  std::vector<std::byte> buffer_;
  std::unique_ptr<net::UdpReceiver> socket_;
  platform::MonotonicTime bind_timer_;
  std::uint64_t last_generation_ = ~std::uint64_t{0};  // a value no generation takes
};

// Starts the unnamed, detached game-feed thread; a refusal of the system is a fatal error.
void spawn_overlay_game_feed();

// The thread body; never returns.
[[noreturn]] void overlay_game_feed_loop();

}  // namespace velorin::overlay_games
