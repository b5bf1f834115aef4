/*
 * Runs one SOAP exchange over HTTP in three steps: check that the address parses, send the
 * payload, decode the reply. Each step logs its own failure and returns an empty or false result,
 * so the entry point just stops at the first step that fails. The overload without limits fills
 * them from the settings and calls the other.
 */
#include "models/integration/exchange.h"

#include "httpclient/client.h"
#include "logging/log.h"
#include "settings/settings.h"

#include <fmt/format.h>
#include <boost/url/parse.hpp>

#include <string>

namespace integration {

namespace {

// The parsed address is thrown away: the step exists to stop an unparsable one before a connection
// is tried. A relative reference such as "/ws" parses as well, so passing does not prove that a
// host is present.
bool createHTTPRequest(const SOAPAuthData& settings) {
  auto url = boost::urls::parse_uri_reference(settings.Url);
  if (!url) {
    logging::Println("Error on creating request object.",
                     fmt::format("parse \"{}\": {}", settings.Url, url.error().message()));
    return false;
  }
  return true;
}

std::optional<httpclient::Reply> sendingRequest(const SOAPAuthData& settings, std::string_view payload,
                                                const ExchangeLimits& limits) {
  httpclient::Request request{
      .method = settings.HttpMethod,
      .url = settings.Url,
      .headers = {{"Content-Type", "application/xml"}, {"Authorization", settings.BasicAuth}},
      .body = payload,
      .redirects = 10,
  };
  httpclient::Limits bounds{.connect = limits.connect, .handshake = limits.handshake, .reply = limits.reply};
  auto reply = httpclient::Send(request, bounds);
  // The kind of failure decides only which text is logged; the caller gets the same empty result
  // for each.
  if (!reply) {
    const auto& e = reply.error();
    if (e.kind == httpclient::Failure::Timeout)
      logging::Println(fmt::format("Сервер 1С ({}) не доступен: ", settings.Url) + e.text);
    else if (e.kind == httpclient::Failure::Address)
      logging::Println("Error on creating request object.", e.text);
    else
      logging::Println("Error on dispatching request.",
                       fmt::format("{} \"{}\": {}", settings.HttpMethod, settings.Url, e.text));
    return std::nullopt;
  }
  if (reply->status == 500) {
    // A SOAP fault comes back this way too; its body is not decoded.
    logging::Println(fmt::format("{} {}", reply->status, reply->reason));
    return std::nullopt;
  }
  return std::move(*reply);
}

std::optional<Response> parseRespond(const httpclient::Reply& reply) {
  auto decoded = DecodeResponse(reply.body);
  if (decoded) return std::move(*decoded);
  logging::Println("Error on unmarshaling xml.", decoded.error().text);
  // The whole reply, head and body, goes to the log, since the caller gets nothing from which to
  // see what the server sent.
  logging::Println("Content: " + reply.head + reply.body);
  return std::nullopt;
}

}  // namespace

ExchangeLimits DefaultExchangeLimits() {
  ExchangeLimits limits;
  // A setting of 45 gives a reply limit of 45 seconds; zero or a negative number keeps the
  // struct's 30. The connect and handshake limits are not affected.
  auto seconds = settings::AppConfig.OneSIntegration.ReplyTimeout;
  // A reply limit of nothing would let the ERP hold the notifier for ever.
  if (seconds > 0) limits.reply = std::chrono::seconds(seconds);
  return limits;
}

std::optional<Response> doExchangeWith1C(const SOAPAuthData& settings, std::string_view payload) {
  return doExchangeWith1C(settings, payload, DefaultExchangeLimits());
}

std::optional<Response> doExchangeWith1C(const SOAPAuthData& settings, std::string_view payload,
                                         const ExchangeLimits& limits) {
  if (!createHTTPRequest(settings)) return std::nullopt;
  auto reply = sendingRequest(settings, payload, limits);
  if (!reply) return std::nullopt;
  return parseRespond(*reply);
}

}  // namespace integration
