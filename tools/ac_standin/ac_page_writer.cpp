#include "ac_page_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "base/text.h"

namespace velorin::ac_standin {
namespace {

using overlay_games::AC_TEXT_UNITS;

template <class Page>
std::vector<std::byte> bytes_of(const Page& page) {
  std::vector<std::byte> bytes(sizeof(Page));
  std::memcpy(bytes.data(), &page, sizeof(Page));
  return bytes;
}

template <class Page>
bool write_page(platform::SharedMemoryWriter& writer, const Page& page, std::size_t size) {
  if (!writer.resize(size)) return false;
  if (size == 0) return true;
  auto target = writer.bytes();
  std::memcpy(target.data(), &page, std::min(size, sizeof(Page)));
  return true;
}

}  // namespace

void set_ac_units(std::uint16_t (&field)[AC_TEXT_UNITS], const std::vector<std::uint16_t>& units) {
  std::fill(std::begin(field), std::end(field), std::uint16_t{0});
  std::copy_n(units.begin(), std::min(units.size(), AC_TEXT_UNITS), field);
}

void set_ac_text(std::uint16_t (&field)[AC_TEXT_UNITS], std::string_view text) {
  std::vector<std::uint16_t> units;
  for (std::size_t position = 0; position < text.size();) {
    const char32_t code_point = base::decode_utf8_at(text, position);
    if (code_point >= 0x10000) {
      units.push_back(static_cast<std::uint16_t>(0xD800 + ((code_point - 0x10000) >> 10)));
      units.push_back(static_cast<std::uint16_t>(0xDC00 + ((code_point - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<std::uint16_t>(code_point));
    }
  }
  if (units.size() >= AC_TEXT_UNITS) units.resize(AC_TEXT_UNITS - 1);
  set_ac_units(field, units);
}

AcPages make_live_ac_pages() {
  AcPages pages;
  pages.physics.packet_id = 1;
  pages.physics.gear = 2;
  pages.graphics.packet_id = 1;
  pages.graphics.status = overlay_games::AC_STATUS_LIVE;
  set_ac_text(pages.graphics.tyre_compound, "Semislick (SM)");
  set_ac_text(pages.statics.car_model, "ks_mazda_mx5_cup");
  set_ac_text(pages.statics.track, "magione");
  pages.statics.max_rpm = 7500;
  pages.statics.fuel_capacity_litres = 45.0F;
  return pages;
}

std::vector<std::byte> page_bytes(const overlay_games::AcPhysicsPage& page) { return bytes_of(page); }
std::vector<std::byte> page_bytes(const overlay_games::AcGraphicsPage& page) { return bytes_of(page); }
std::vector<std::byte> page_bytes(const overlay_games::AcStaticPage& page) { return bytes_of(page); }

void AcLapScenario::write(AcPages& pages, double seconds, std::int32_t packet_id) const {
  const double lap_fraction = std::fmod(seconds / LAP_SECONDS, 1.0);
  const int laps_done = static_cast<int>(seconds / LAP_SECONDS);
  // Two straights and two corners a lap: speed between 60 and 180 km/h.
  const double wave = std::sin(lap_fraction * 4.0 * std::numbers::pi);
  const double speed = 120.0 + 60.0 * wave;
  const int forward_gear = std::clamp(static_cast<int>(speed / 35.0) + 1, 1, 6);

  auto& physics = pages.physics;
  physics.packet_id = packet_id;
  physics.throttle = static_cast<float>(wave > 0 ? 1.0 : 0.4);
  physics.brake = static_cast<float>(wave < -0.8 ? 0.7 : 0.0);
  physics.fuel_litres = static_cast<float>(std::max(0.0, 40.0 - 0.02 * seconds));
  physics.gear = forward_gear + 1;
  physics.rpm = static_cast<std::int32_t>(3000 + 4000 * std::fmod(speed / 35.0, 1.0));
  physics.steering = static_cast<float>(0.3 * std::cos(lap_fraction * 4.0 * std::numbers::pi));
  physics.speed_kmh = static_cast<float>(speed);
  physics.acceleration_g[0] = static_cast<float>(1.2 * std::cos(lap_fraction * 4.0 * std::numbers::pi));
  physics.acceleration_g[1] = 0.0F;
  physics.acceleration_g[2] = static_cast<float>(0.5 * wave);
  for (int wheel = 0; wheel < 4; ++wheel) {
    physics.tyre_pressure_psi[wheel] = static_cast<float>(26.0 + 0.5 * wheel);
    physics.tyre_core_temperature[wheel] = static_cast<float>(75.0 + 2.0 * wheel);
  }
  physics.air_temperature = 22.0F;
  physics.road_temperature = 31.0F;
  physics.clutch = 1.0F;

  auto& graphics = pages.graphics;
  graphics.packet_id = packet_id;
  graphics.completed_laps = laps_done;
  graphics.position = 3;
  graphics.current_lap_ms = static_cast<std::int32_t>(lap_fraction * LAP_SECONDS * 1000.0);
  graphics.last_lap_ms = laps_done > 0 ? 90'000 : 0;
  graphics.best_lap_ms = laps_done > 0 ? 90'000 : 0;
  graphics.session_time_left_ms = static_cast<float>(std::max(0.0, 1800.0 - seconds) * 1000.0);
  graphics.session_laps = 0;
  graphics.lap_position = static_cast<float>(lap_fraction);
  graphics.flag = 0;
}

std::unique_ptr<AcSharedMemoryPublisher> AcSharedMemoryPublisher::create(std::string* error) {
  std::unique_ptr<AcSharedMemoryPublisher> publisher(new AcSharedMemoryPublisher());
  const std::pair<std::string_view, std::size_t> pages[] = {
      {overlay_games::AC_PHYSICS_PAGE_NAME, overlay_games::AC_PHYSICS_PAGE_SIZE},
      {overlay_games::AC_GRAPHICS_PAGE_NAME, overlay_games::AC_GRAPHICS_PAGE_SIZE},
      {overlay_games::AC_STATIC_PAGE_NAME, overlay_games::AC_STATIC_PAGE_SIZE}};
  std::unique_ptr<platform::SharedMemoryWriter>* slots[] = {&publisher->physics_, &publisher->graphics_,
                                                            &publisher->statics_};
  for (std::size_t i = 0; i < std::size(pages); ++i) {
    auto memory = platform::create_shared_memory(pages[i].first, pages[i].second);
    if (!memory) {
      if (error != nullptr) *error = memory.error();
      return nullptr;
    }
    *slots[i] = std::move(*memory);
  }
  return publisher;
}

bool AcSharedMemoryPublisher::publish(const AcPages& pages) {
  return publish_with_page_sizes(pages, overlay_games::AC_PHYSICS_PAGE_SIZE, overlay_games::AC_GRAPHICS_PAGE_SIZE,
                                 overlay_games::AC_STATIC_PAGE_SIZE);
}

bool AcSharedMemoryPublisher::publish_with_page_sizes(const AcPages& pages, std::size_t physics, std::size_t graphics,
                                                      std::size_t statics) {
  // Static first and physics last, so a reader that sees a new physics packet finds the rest in place.
  return write_page(*statics_, pages.statics, statics) && write_page(*graphics_, pages.graphics, graphics) &&
         write_page(*physics_, pages.physics, physics);
}

}  // namespace velorin::ac_standin
