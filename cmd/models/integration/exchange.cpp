#include "models/integration/exchange.h"

#include "logging/log.h"
#include "settings/settings.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/url/parse.hpp>

#include <array>
#include <memory>
#include <mutex>
#include <string>

namespace integration {

namespace {

using Clock = std::chrono::steady_clock;

// libcurl's shared connection cache is the process-wide pool; its parts are
// guarded by one mutex each, as the share interface asks.
class ConnectionPool {
 public:
  ConnectionPool() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  CURLSH* Share() const { return share_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<ConnectionPool*>(self)->mutexes_.at(static_cast<std::size_t>(data)).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<ConnectionPool*>(self)->mutexes_.at(static_cast<std::size_t>(data)).unlock();
  }
  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

ConnectionPool& pool() {
  // Never destroyed: an exchange may still run while the process ends.
  static auto* p = new ConnectionPool();
  return *p;
}

struct Transfer {
  CURL* easy = nullptr;
  ExchangeLimits limits;
  Clock::time_point start = Clock::now();
  Clock::time_point sent{};  // when the request went out on an open connection
  bool https = false;
  std::string timeout;  // set when one of our own limits ended the transfer
  std::string statusLine;
  std::string head;  // status line and headers of the last reply
  std::string body;
};

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  // A redirect or an interim reply is followed by a reply of its own.
  if (line.starts_with("HTTP/")) {
    t->head.clear();
    t->body.clear();
    std::string_view status = line.substr(line.find(' ') == std::string_view::npos ? line.size() : line.find(' ') + 1);
    while (!status.empty() && (status.back() == '\r' || status.back() == '\n')) status.remove_suffix(1);
    t->statusLine = status;
  }
  t->head.append(line);
  return size * n;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  static_cast<Transfer*>(user)->body.append(data, size * n);
  return size * n;
}

int onPrereq(void* user, char*, char*, int, int) {
  static_cast<Transfer*>(user)->sent = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// libcurl bounds the whole connect phase only; the handshake and the reply get
// their own limits here.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  auto now = Clock::now();
  if (t->sent != Clock::time_point{}) {
    if (now - t->sent <= t->limits.reply) return 0;
    t->timeout = fmt::format("no reply within {} ms", t->limits.reply.count());
    return 1;
  }
  curl_off_t connected = 0;
  curl_easy_getinfo(t->easy, CURLINFO_CONNECT_TIME_T, &connected);
  if (connected == 0) {
    if (now - t->start <= t->limits.connect) return 0;
    t->timeout = fmt::format("connection not made within {} ms", t->limits.connect.count());
    return 1;
  }
  if (!t->https) return 0;
  auto handshaking = now - (t->start + std::chrono::microseconds(connected));
  if (handshaking <= t->limits.handshake) return 0;
  t->timeout = "TLS handshake timeout";
  return 1;
}

struct EasyHandle {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~EasyHandle() {
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
  }
};

bool createHTTPRequest(const SOAPAuthData& settings, std::string& scheme) {
  auto url = boost::urls::parse_uri_reference(settings.Url);
  if (!url) {
    logging::Println("Error on creating request object.",
                     fmt::format("parse \"{}\": {}", settings.Url, url.error().message()));
    return false;
  }
  scheme = url->scheme();
  return true;
}

bool addHeaders(EasyHandle& easy, const SOAPAuthData& settings) {
  std::string auth = "Authorization: " + settings.BasicAuth;
  // "Accept:" and "Expect:" take away what libcurl would add of its own.
  for (const char* h : {"Content-Type: application/xml", auth.c_str(), "Accept:", "Expect:"}) {
    curl_slist* next = curl_slist_append(easy.headers, h);
    if (next == nullptr) {
      logging::Println("Error on creating request object.", "out of memory");
      return false;
    }
    easy.headers = next;
  }
  return true;
}

bool sendingRequest(EasyHandle& easy, Transfer& t, const SOAPAuthData& settings, std::string_view scheme,
                    std::string_view payload) {
  // An empty address lands here too: there is nothing to connect to.
  if (!boost::algorithm::iequals(scheme, "http") && !boost::algorithm::iequals(scheme, "https")) {
    logging::Println("Error on dispatching request.", fmt::format("{} \"{}\": unsupported protocol scheme \"{}\"",
                                                                  settings.HttpMethod, settings.Url, scheme));
    return false;
  }
  t.https = boost::algorithm::iequals(scheme, "https");
  char error[CURL_ERROR_SIZE] = {};
  CURL* h = easy.h;
  t.easy = h;
  curl_easy_setopt(h, CURLOPT_SHARE, pool().Share());
  curl_easy_setopt(h, CURLOPT_URL, settings.Url.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, onPrereq);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  // libcurl's own limits stand behind ours, which its progress calls check
  // about once a second at the slowest.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>((t.limits.connect + t.limits.handshake).count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                   static_cast<long>((t.limits.connect + t.limits.handshake + t.limits.reply).count()));

  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    std::string text = !t.timeout.empty() ? t.timeout : (error[0] != '\0' ? error : curl_easy_strerror(rc));
    if (!t.timeout.empty() || rc == CURLE_OPERATION_TIMEDOUT) {
      logging::Println(fmt::format("Сервер 1С ({}) не доступен: ", settings.Url) + text);
      return false;
    }
    logging::Println("Error on dispatching request.", text);
    return false;
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status == 500) {
    // A SOAP fault comes back this way too; its body is not read.
    logging::Println(t.statusLine);
    return false;
  }
  return true;
}

std::optional<Response> parseRespond(const Transfer& t) {
  auto decoded = DecodeResponse(t.body);
  if (decoded) return std::move(*decoded);
  logging::Println("Error on unmarshaling xml.", decoded.error().text);
  logging::Println("Content: " + t.head + t.body);
  return std::nullopt;
}

}  // namespace

ExchangeLimits DefaultExchangeLimits() {
  ExchangeLimits limits;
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
  std::string scheme;
  if (!createHTTPRequest(settings, scheme)) return std::nullopt;
  pool();  // libcurl is set up before its first handle
  EasyHandle easy;
  if (easy.h == nullptr) {
    logging::Println("Error on creating request object.", "out of memory");
    return std::nullopt;
  }
  if (!addHeaders(easy, settings)) return std::nullopt;
  Transfer t;
  t.limits = limits;
  if (!sendingRequest(easy, t, settings, scheme, payload)) return std::nullopt;
  return parseRespond(t);
}

}  // namespace integration
