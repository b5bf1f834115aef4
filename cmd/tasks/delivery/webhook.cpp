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
  std::string hex(mac.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), mac.data(), mac.size());
  hex.pop_back();  // the terminating zero
  return hex;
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
