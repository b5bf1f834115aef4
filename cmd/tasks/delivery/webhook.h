#pragma once
// The JSON webhook: one POST per parcel of its document, signed with
// HMAC-SHA256 of the body under the webhook's secret (hex, header
// X-Signature-SHA256) and carrying the record's id as Idempotency-Key, so a
// receiver can both trust a post and drop the repeat that at-least-once
// delivery may bring. Any 2xx reply is taken as received.

#include "base/errors/errors.h"
#include "base/httpclient/client.h"
#include "domain/outputs/outputs.h"

#include <stop_token>
#include <string>
#include <string_view>

namespace apiserver::delivery {

// Lowercase hex of HMAC-SHA256(key, body).
std::string SignatureOf(std::string_view key, std::string_view body);

// Posts body (a parcel's document, the record id given) to the outputs' webhook.
errors::Status PostWebhook(httpclient::Client& http, const outputs::Outputs& o, std::uint64_t id, std::string_view body,
                           std::stop_token stop);

}  // namespace apiserver::delivery
