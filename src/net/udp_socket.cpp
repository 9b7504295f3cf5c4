/*
 * Puts Asio UDP sockets behind the receiver and sender interfaces. Both openers build the object
 * first and open its socket in place; on failure the half-made object is dropped and the caller
 * gets the error's text. The receiver is opened, bound and made non-blocking, in that order,
 * before it is handed out, while the sender is just opened and takes its target port at each send.
 */
#include "net/udp_socket.h"

#include <asio.hpp>

namespace velorin::net {
namespace {

const asio::ip::address LOOPBACK = asio::ip::make_address_v4("127.0.0.1");

class AsioUdpReceiver final : public UdpReceiver {
 public:
  AsioUdpReceiver() : socket_(context_) {}

  asio::ip::udp::socket& socket() { return socket_; }

  std::optional<std::size_t> receive(std::span<std::byte> buffer) override {
    asio::error_code error;
    asio::ip::udp::endpoint sender;  // not looked at
    const std::size_t length = socket_.receive_from(asio::buffer(buffer.data(), buffer.size()), sender, 0, error);
    // message_size is let through because a datagram longer than the buffer still counts as
    // received; an empty queue reports would_block and ends here as nothing.
    if (error && error != asio::error::message_size) return std::nullopt;
    return length;
  }

 private:
  // Declared before the socket, which is built on it and must be destroyed first.
  asio::io_context context_;
  asio::ip::udp::socket socket_;
};

class AsioUdpSender final : public UdpSender {
 public:
  AsioUdpSender() : socket_(context_) {}
  asio::ip::udp::socket& socket() { return socket_; }

  base::Status send_to_loopback(std::uint16_t port, std::span<const std::byte> datagram) override {
    asio::error_code error;
    socket_.send_to(asio::buffer(datagram.data(), datagram.size()), asio::ip::udp::endpoint(LOOPBACK, port), 0, error);
    if (error) return base::fail(error.message());
    return base::done();
  }

 private:
  asio::io_context context_;
  asio::ip::udp::socket socket_;
};

}  // namespace

UdpOpening open_loopback_udp_receiver(std::uint16_t port) {
  UdpOpening opening;
  auto receiver = std::make_unique<AsioUdpReceiver>();
  asio::error_code error;
  receiver->socket().open(asio::ip::udp::v4(), error);
  // Skipped after a failed open, so `error` keeps the first cause; both failures are reported as
  // bind_failed.
  if (!error) receiver->socket().bind(asio::ip::udp::endpoint(LOOPBACK, port), error);
  if (error) {
    opening.problem = UdpOpenProblem::bind_failed;
    opening.system_text = error.message();
    return opening;
  }
  receiver->socket().non_blocking(true, error);
  if (error) {
    opening.problem = UdpOpenProblem::non_blocking_failed;
    opening.system_text = error.message();
    return opening;  // the receiver closes its socket as it goes
  }
  opening.receiver = std::move(receiver);
  return opening;
}

base::Result<std::unique_ptr<UdpSender>> UdpSender::open() {
  auto sender = std::make_unique<AsioUdpSender>();
  asio::error_code error;
  sender->socket().open(asio::ip::udp::v4(), error);
  if (error) return base::fail(error.message());
  return std::unique_ptr<UdpSender>(std::move(sender));
}

}  // namespace velorin::net
