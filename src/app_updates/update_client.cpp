/*
 * Refuses addresses without the https scheme, fills in a missing time limit and hands the request
 * to the transport.
 */
#include "app_updates/update_client.h"

#include <utility>

namespace velorin::app_updates {

UpdateClient::UpdateClient(UpdateTransport transport, std::chrono::milliseconds default_limit)
    : transport_(std::move(transport)), default_limit_(default_limit) {}

base::Result<UpdateGetEnd> UpdateClient::get(UpdateGet request, const HeadHandler& on_head, const PieceHandler& on_piece) const {
  if (request.url.rfind("https://", 0) != 0) return base::fail(UPDATE_ADDRESS_NOT_HTTPS);
  // Changes only this call's copy of the request; a negative limit counts as unset too.
  if (request.total_limit.count() <= 0) request.total_limit = default_limit_;
  return transport_(request, on_head, on_piece);
}

}  // namespace velorin::app_updates
