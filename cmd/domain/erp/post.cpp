/*
 * Carries one SOAP payload to the ERP and turns what comes back into a decoded Response or a
 * PostFailure. Post runs three steps in order, address check, exchange and decoding, and the first
 * failure ends the chain. Each step logs its own failure, so Post just passes the error up.
 */
#include "domain/erp/post.h"

#include "base/httpclient/client.h"
#include "base/logging/log.h"
#include "base/support/support.h"

#include <fmt/format.h>
#include <boost/url/parse.hpp>

#include <string>

namespace apiserver::erp {

namespace {

using Failed = std::unexpected<PostFailure>;

Failed unreached(std::string text) { return Failed({PostFailure::Kind::Unreached, std::move(text)}); }
Failed refused(std::string text) { return Failed({PostFailure::Kind::Refused, std::move(text)}); }

// Checks syntax alone; the parsed address is dropped and Send gets the original string. The rule
// is that of a URI reference, so a relative one such as "/ws/measure" passes here and is left to
// Send.
std::expected<void, PostFailure> createHTTPRequest(const SOAPAuthData& settings) {
  auto url = boost::urls::parse_uri_reference(settings.Url);
  if (!url) {
    std::string text = fmt::format("parse \"{}\": {}", support::MaskedAddress(settings.Url), url.error().message());
    logging::Error("Error on creating request object.", text);
    return unreached(std::move(text));
  }
  return {};
}

std::expected<httpclient::Reply, PostFailure> sendingRequest(httpclient::Client& http, const SOAPAuthData& settings,
                                                             std::string_view payload, const PostLimits& limits) {
  httpclient::Request request{
      .method = settings.HttpMethod,
      .url = settings.Url,
      .headers = {{"Content-Type", "application/xml"}, {"Authorization", settings.BasicAuth}},
      .body = payload,
      .redirects = 10,
  };
  httpclient::Limits bounds{
      .connect = limits.connect, .handshake = limits.handshake, .reply = limits.reply, .stop = limits.stop};
  auto reply = http.Send(request, bounds);
  if (!reply) {
    const auto& e = reply.error();
    // Tested apart from the other failures so that a stop keeps a kind of its own; those below all
    // become Unreached and differ only in text and logging.
    if (e.kind == httpclient::Failure::Cancelled) {
      logging::Println("Post to 1C cancelled:", support::MaskedAddress(settings.Url));
      return Failed({PostFailure::Kind::Cancelled, e.text});
    }
    if (e.kind == httpclient::Failure::Timeout) {
      std::string text = fmt::format("Сервер 1С ({}) не доступен: ", support::MaskedAddress(settings.Url)) + e.text;
      logging::Error(text);
      return unreached(std::move(text));
    }
    if (e.kind == httpclient::Failure::Address) {
      logging::Error("Error on creating request object.", e.text);
      return unreached(e.text);
    }
    std::string text = fmt::format("{} \"{}\": {}", settings.HttpMethod, support::MaskedAddress(settings.Url), e.text);
    logging::Error("Error on dispatching request.", text);
    return unreached(std::move(text));
  }
  // No other status is turned away here. A 404 with an HTML page, say, goes on to parseRespond and
  // is refused there unless it decodes as an Envelope.
  if (reply->status == 500) {
    // A SOAP fault comes back this way too; its body is not decoded.
    std::string text = fmt::format("{} {}", reply->status, reply->reason);
    logging::Error(text);
    return refused(std::move(text));
  }
  return std::move(*reply);
}

std::expected<Response, PostFailure> parseRespond(const httpclient::Reply& reply) {
  auto decoded = DecodeResponse(reply.body);
  if (decoded) return std::move(*decoded);
  logging::Error("Error on unmarshaling xml.", decoded.error().text);
  // The log gets the reply's head and body; the returned text carries the decoder's message
  // without them.
  logging::Error("Content: " + reply.head + reply.body);
  return refused("Error on unmarshaling xml. " + decoded.error().text);
}

}  // namespace

PostLimits DefaultPostLimits(std::int64_t replyTimeout) {
  // With 45 the reply limit becomes 45000 ms; with 0 or -5 it stays at 30000 ms. Connect and
  // handshake keep their defaults either way, and stop stays empty until the caller sets it.
  PostLimits limits;
  // A reply limit of nothing would let the ERP hold a post for ever.
  if (replyTimeout > 0) limits.reply = std::chrono::seconds(replyTimeout);
  return limits;
}

std::expected<Response, PostFailure> Post(httpclient::Client& http, const SOAPAuthData& settings,
                                          std::string_view payload, const PostLimits& limits) {
  if (auto made = createHTTPRequest(settings); !made) return std::unexpected(made.error());
  auto reply = sendingRequest(http, settings, payload, limits);
  if (!reply) return std::unexpected(reply.error());
  return parseRespond(*reply);
}

}  // namespace apiserver::erp
