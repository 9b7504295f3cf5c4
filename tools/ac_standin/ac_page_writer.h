#pragma once
// A stand-in for Assetto Corsa's side of its three shared-memory pages, for tests, benchmarks and local
// runs. AcPages holds the records the reader copies; AcLapScenario fills them with a car driving laps;
// AcSharedMemoryPublisher writes them into the named pages through the same platform mapping the reader
// opens.
//
//   AcPages pages = make_live_ac_pages();   // status live, packet id 1, a car and a track named
//   pages.physics.speed_kmh = 180;
//   auto publisher = AcSharedMemoryPublisher::create(&error);
//   publisher->publish(pages);
//   reader sees the live snapshot; publish_with_page_sizes() cuts pages short for the short-page cases.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "overlay_games/assetto_corsa/ac_pages.h"
#include "platform/shared_memory.h"

namespace velorin::ac_standin {

struct AcPages {
  overlay_games::AcPhysicsPage physics{};
  overlay_games::AcGraphicsPage graphics{};
  overlay_games::AcStaticPage statics{};
};

// Writes `text` (UTF-8) into a 33-unit field as UTF-16, cut at 32 units so a zero unit ends it.
void set_ac_text(std::uint16_t (&field)[overlay_games::AC_TEXT_UNITS], std::string_view text);
// Writes raw units, no terminator added (for the field-end and surrogate cases).
void set_ac_units(std::uint16_t (&field)[overlay_games::AC_TEXT_UNITS], const std::vector<std::uint16_t>& units);

// A live session: status 2, packet ids 1, gear 2 (first), a car model, track, rpm limit and tank.
AcPages make_live_ac_pages();

// The page bytes as the game lays them out.
std::vector<std::byte> page_bytes(const overlay_games::AcPhysicsPage& page);
std::vector<std::byte> page_bytes(const overlay_games::AcGraphicsPage& page);
std::vector<std::byte> page_bytes(const overlay_games::AcStaticPage& page);

// A car lapping a 90 s lap; write() fills every value the reader uses for `seconds` since the start and
// sets both packet ids to `packet_id`.
class AcLapScenario {
 public:
  static constexpr double LAP_SECONDS = 90.0;
  void write(AcPages& pages, double seconds, std::int32_t packet_id) const;
};

// The three named pages, created at their record sizes; removed when the publisher is destroyed, as
// the game's pages disappear when it exits.
class AcSharedMemoryPublisher {
 public:
  static std::unique_ptr<AcSharedMemoryPublisher> create(std::string* error = nullptr);

  // Copies the three records into the pages.
  bool publish(const AcPages& pages);
  // The same with each page cut (or grown) to the given size first.
  bool publish_with_page_sizes(const AcPages& pages, std::size_t physics, std::size_t graphics, std::size_t statics);

 private:
  AcSharedMemoryPublisher() = default;
  std::unique_ptr<platform::SharedMemoryWriter> physics_;
  std::unique_ptr<platform::SharedMemoryWriter> graphics_;
  std::unique_ptr<platform::SharedMemoryWriter> statics_;
};

}  // namespace velorin::ac_standin
