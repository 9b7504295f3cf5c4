#pragma once
// The updater's client: HTTPS only, never follows a redirect (a 3xx is the answer), and a total limit of
// 180 s per request, from connecting to the last body byte, unless a request sets its own. Bodies arrive
// piece by piece, so the installer is hashed and written as it comes and never held whole.
//
// Thread contract: a client is built per command and used by that command's task only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velorin::app_updates {

inline constexpr std::chrono::milliseconds UPDATE_CLIENT_LIMIT{180'000};

struct UpdateGet {
  std::string url;
  std::vector<std::string> headers;      // "Name: value"
  std::chrono::milliseconds total_limit{0};  // 0: the client's own limit
  std::uint64_t max_body_bytes = 0;      // 0: no cap; the transport may stop once the body passes it
};

struct UpdateResponseHead {
  long status = 0;
  std::optional<std::uint64_t> declared_length;  // the response's Content-Length, when it has one
};

enum class StreamStep { more, stop };

// How a request ended when it did not fail: the whole body was handed over, a handler stopped it, or the
// transport stopped because the body passed max_body_bytes.
enum class UpdateGetEnd { complete, stopped, body_too_large };

using HeadHandler = std::function<StreamStep(const UpdateResponseHead&)>;
using PieceHandler = std::function<StreamStep(std::string_view piece)>;

// A transport failure answers the client library's own text, unchanged.
using UpdateTransport =
    std::function<base::Result<UpdateGetEnd>(const UpdateGet&, const HeadHandler&, const PieceHandler&)>;

class UpdateClient {
 public:
  UpdateClient(UpdateTransport transport, std::chrono::milliseconds default_limit);

  // An address that is not https is refused before any connection.
  base::Result<UpdateGetEnd> get(UpdateGet request, const HeadHandler& on_head, const PieceHandler& on_piece) const;

 private:
  UpdateTransport transport_;
  std::chrono::milliseconds default_limit_;
};

inline constexpr const char* UPDATE_ADDRESS_NOT_HTTPS = "Update addresses must use https.";

// The client over the shared HTTP client (test-hook builds may shorten its limit for stalled bodies).
base::Result<UpdateClient> build_update_http_client();

// "<prefix><three-digit code> <reason phrase>." with "<unknown status code>" for a code without a phrase.
std::string status_failure_text(std::string_view prefix, long status);

}  // namespace velorin::app_updates
