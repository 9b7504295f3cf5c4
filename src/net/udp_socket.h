#pragma once
// UDP on the local loopback address: a receiver bound to 127.0.0.1 that never waits (the game feeds
// drain it once per cycle), and a sender for stand-ins and tests. Datagrams from any sender are taken;
// only programs on this computer can reach 127.0.0.1.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/result.h"

namespace velorin::net {

class UdpReceiver {
 public:
  virtual ~UdpReceiver() = default;
  // One datagram into `buffer` (a longer one is cut to the buffer): its length, or nothing when none is
  // waiting or the receive failed in any other way.
  virtual std::optional<std::size_t> receive(std::span<std::byte> buffer) = 0;
};

enum class UdpOpenProblem {
  none,
  bind_failed,          // the port is in use or refused
  non_blocking_failed,  // bound, but could not be made non-blocking (closed again)
};

struct UdpOpening {
  std::unique_ptr<UdpReceiver> receiver;  // set when problem is none
  UdpOpenProblem problem = UdpOpenProblem::none;
  std::string system_text;
};

// Binds a non-blocking receiver to 127.0.0.1:port (exclusively: an address already bound fails).
UdpOpening open_loopback_udp_receiver(std::uint16_t port);

class UdpSender {
 public:
  static base::Result<std::unique_ptr<UdpSender>> open();
  virtual ~UdpSender() = default;
  // Sends one datagram to 127.0.0.1:port.
  virtual base::Status send_to_loopback(std::uint16_t port, std::span<const std::byte> datagram) = 0;
};

}  // namespace velorin::net
