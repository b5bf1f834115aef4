#include "tasks/delivery/webhook.h"

#include <sodium.h>

#include <array>
#include <chrono>

namespace apiserver::delivery {

namespace {

// A receiver that takes longer than this is failing for the sink's purposes;
// the record is tried again after the backoff.
constexpr std::chrono::seconds kReplyLimit{15};

}  // namespace

std::string SignatureOf(std::string_view key, std::string_view body) {
  // HMAC-SHA256; a key longer than SHA-256's block is hashed first, as RFC 2104 says.
  std::array<unsigned char, crypto_auth_hmacsha256_BYTES> mac{};
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(body.data()), body.size());
  crypto_auth_hmacsha256_final(&state, mac.data());
  const std::size_t length = mac.size();
  static constexpr std::string_view kHex = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    out += kHex[mac[i] >> 4];
    out += kHex[mac[i] & 0xF];
  }
  return out;
}

errors::Status PostWebhook(httpclient::Client& http, const outputs::Outputs& o, std::uint64_t id, std::string_view body,
                           std::stop_token stop) {
  const std::string signature = SignatureOf(o.WebhookSecret, body);
  const std::string key = std::to_string(id);
  httpclient::Request request{
      .method = "POST",
      .url = o.WebhookUrl,
      .headers = {{"Content-Type", "application/json"}, {"X-Signature-SHA256", signature}, {"Idempotency-Key", key}},
      .body = body};
  httpclient::Limits limits{.connect = kReplyLimit, .reply = kReplyLimit, .stall = kReplyLimit, .stop = stop};
  auto reply = http.Send(request, limits);
  if (!reply) return errors::Fail(reply.error().text);
  if (reply->status < 200 || reply->status >= 300)
    return errors::Fail(std::to_string(reply->status) + " " + reply->reason);
  return {};
}

}  // namespace apiserver::delivery
