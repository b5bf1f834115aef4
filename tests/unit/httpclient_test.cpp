/*
 * Tests httpclient::Client against real sockets on the loopback address. Each Server runs a thread
 * that accepts one connection at a time, records every request it reads as a Seen, and sends back
 * the raw text the test's function returns; a silent one accepts and says nothing. Tests compare
 * the client's result with what the servers recorded, which also shows what was not sent. For
 * https, certificates are made at run time, and the trusted ones are written to a file that
 * SSL_CERT_FILE names.
 */
#include "base/httpclient/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

using namespace apiserver;

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// A self-signed certificate for the given subjectAltName, with its key.
struct Certificate {
  std::string cert;
  std::string key;
};

Certificate makeCertificate(const char* commonName, const char* altName) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = X509_new();
  // The field counts from zero, so 2 means version 3, the version that allows extensions.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  // Valid from an hour ago to an hour ahead, which leaves room for small differences between
  // clocks.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // Issuer and subject are the same name, as a self-signed certificate needs.
  X509_set_issuer_name(x, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, altName);
  X509_add_ext(x, ext, -1);
  // X509_add_ext put a copy into the certificate, so this one is still ours to free.
  X509_EXTENSION_free(ext);
  // Signing comes last because the signature covers all the fields set above.
  X509_sign(x, key, EVP_sha256());

  auto pem = [](auto write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    // data points into the BIO's own memory, so the text is copied before the BIO is freed.
    std::string out(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return out;
  };
  Certificate c{pem([&](BIO* b) { PEM_write_bio_X509(b, x); }),
                pem([&](BIO* b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); })};
  X509_free(x);
  EVP_PKEY_free(key);
  return c;
}

struct Seen {
  std::string method;
  std::string target;
  std::string authorization;
  std::string body;
};

// A server on 127.0.0.1, plain or TLS, answering each request with the raw
// reply the test's function gives; keeps connections open between requests.
class Server {
 public:
  using Answer = std::function<std::string(const http::request<http::string_body>&)>;

  // Port 0 lets the system choose a free port, which Url reads back. The acceptor already listens
  // when the constructor returns, so a client may connect before the thread reaches accept. The
  // thread starts last, once the TLS context it uses is complete.
  explicit Server(Answer answer, std::optional<Certificate> tls = std::nullopt, bool silent = false)
      : answer_(std::move(answer)), acceptor_(ioc_, {net::ip::make_address("127.0.0.1"), 0}), silent_(silent) {
    if (tls) {
      ctx_.emplace(net::ssl::context::tls_server);
      ctx_->use_certificate_chain(net::buffer(tls->cert));
      ctx_->use_private_key(net::buffer(tls->key), net::ssl::context::pem);
    }
    thread_ = std::thread([this] { run(); });
  }
  ~Server() {
    // Set before the thread is woken, so that run sees it when its blocking call returns.
    stop_ = true;
    // Ends the wait for a next request on a connection the client keeps.
    {
      std::lock_guard lock(mutex_);
      // Only shuts the connection down, which makes the blocked read return; closing the socket is
      // left to the thread that owns it.
      if (serving_ >= 0) ::shutdown(serving_, SHUT_RDWR);
    }
    beast::error_code ec;
    tcp::socket poke(ioc_);
    // A thread blocked in accept is woken by a connection of our own, which run drops because
    // stop_ is set.
    poke.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  std::string Url(std::string_view path = "/") const {
    return (ctx_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(acceptor_.local_endpoint().port()) +
           std::string(path);
  }
  // Returns a copy, so the caller can look through it while the server goes on recording.
  std::vector<Seen> Requests() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void run() {
    while (!stop_) {
      beast::error_code ec;
      tcp::socket s(ioc_);
      acceptor_.accept(s, ec);
      if (ec || stop_) continue;
      if (silent_) {
        // Holds the connection without a word until the next one comes.
        held_ = std::move(s);
        continue;
      }
      // The number is taken before the socket moves into the TLS stream; the move does not change
      // it.
      setServing(s.native_handle());
      if (ctx_) {
        net::ssl::stream<tcp::socket> tls(std::move(s), *ctx_);
        tls.handshake(net::ssl::stream_base::server, ec);
        // After a failed handshake nothing is read, so Requests stays empty for a client that
        // refused the certificate.
        if (!ec) serve(tls);
        setServing(-1);  // before the socket closes and its number is free again
      } else {
        serve(s);
        setServing(-1);
      }
    }
  }
  void setServing(int fd) {
    std::lock_guard lock(mutex_);
    serving_ = fd;
  }
  template <class Stream>
  void serve(Stream& s) {
    // Lives as long as the connection, because a read may take in bytes that already belong to the
    // next request.
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> req;
      beast::error_code ec;
      http::read(s, buffer, req, ec);
      // The normal end of a connection: the client closed it, or the destructor shut it down.
      if (ec) return;
      {
        std::lock_guard lock(mutex_);
        // Recorded before the answer is sent, so a client that has its reply is sure to find the
        // request in Requests.
        seen_.push_back({std::string(req.method_string()), std::string(req.target()),
                         std::string(req[http::field::authorization]), req.body()});
      }
      // Runs on the server's thread and without the mutex, so an answer may take its time without
      // holding up Requests.
      std::string reply = answer_(req);
      net::write(s, net::buffer(reply), ec);
      if (ec) return;
    }
  }

  Answer answer_;
  net::io_context ioc_;
  tcp::acceptor acceptor_;
  std::optional<net::ssl::context> ctx_;
  bool silent_;
  std::optional<tcp::socket> held_;
  std::atomic<bool> stop_{false};
  int serving_ = -1;  // under mutex_
  std::mutex mutex_;
  std::vector<Seen> seen_;
  std::thread thread_;
};

// Builds a complete raw reply. Each header line in extra must bring its own line end, since the
// blank line that ends the headers follows directly.
std::string reply(unsigned status, std::string_view body, std::string_view extra = "") {
  return "HTTP/1.1 " + std::to_string(status) + " Whatever\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         std::string(extra) + "\r\n" + std::string(body);
}

TEST(HttpClient, FollowsRedirectsWithinTheirServerOnly) {
  httpclient::Client client;
  // Declared before the server whose answers ask for its Url, so that it outlives them.
  Server other([](const auto&) { return reply(200, "elsewhere"); });
  Server server([&](const http::request<http::string_body>& req) {
    std::string t(req.target());
    if (t == "/303") return reply(303, "", "Location: /end\r\n");
    if (t == "/307") return reply(307, "moved", "Location: /end?x=1\r\n");
    if (t == "/away") return reply(302, "", "Location: " + other.Url("/there") + "\r\n");
    if (t == "/loop") return reply(302, "", "Location: /loop\r\n");
    return reply(200, "end");
  });
  // A 302 or 303 turns the POST into a GET, while a 307 repeats it as it was. The redirects number
  // counts the hops after the first request: /loop with 3 makes four requests, and the last 302 is
  // then returned as the reply, not as an error. With 0 the first 307 itself is the result.
  struct Case {
    const char* path;
    int redirects;
    unsigned status;
    std::string body;
    std::vector<std::string> seen;  // method and target of each request here
  } cases[] = {
      {"/303", 10, 200, "end", {"POST /303", "GET /end"}},
      {"/307", 10, 200, "end", {"POST /307", "POST /end?x=1"}},
      {"/307", 0, 307, "moved", {"POST /307"}},
      {"/loop", 3, 302, "", {"POST /loop", "GET /loop", "GET /loop", "GET /loop"}},
  };
  // The server's list grows over all cases, so each one looks only at the requests from this index
  // on; the first case makes two, so the second starts at 2.
  std::size_t before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = client.Send({.method = "POST",
                          .url = server.Url(c.path),
                          .headers = {{"Authorization", "Basic secret"}},
                          .body = "doc",
                          .redirects = c.redirects},
                         {});
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body);
    auto seen = server.Requests();
    std::vector<std::string> got;
    for (std::size_t i = before; i < seen.size(); ++i) got.push_back(seen[i].method + " " + seen[i].target);
    before = seen.size();
    EXPECT_EQ(got, c.seen);
    // A 307 keeps the body; the credentials stay with this server.
    EXPECT_EQ(seen.back().authorization, "Basic secret");
    if (seen.back().method == "POST") {
      EXPECT_EQ(seen.back().body, "doc");
    }
  }

  // Another port is another server: the post and its credentials stay here.
  auto r = client.Send({.method = "POST",
                        .url = server.Url("/away"),
                        .headers = {{"Authorization", "Basic secret"}},
                        .body = "doc",
                        .redirects = 10},
                       {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "redirect to \"" + other.Url("/there") + "\": another server");
  EXPECT_TRUE(other.Requests().empty());
}

TEST(HttpClient, BodiesGoToTheSinkOrStopAtTheLimit) {
  httpclient::Client client;
  const std::string big(300000, 'b');
  Server server([&](const http::request<http::string_body>& req) {
    if (req.target() == "/chunked")
      return std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
    return reply(200, big);
  });
  std::string got;
  // The sink returns true to ask for more. The pieces go only to it, so the body of the result
  // stays empty.
  auto r = client.Send({.method = "GET", .url = server.Url("/big")}, {}, [&](std::string_view piece) {
    got.append(piece);
    return true;
  });
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(got, big);
  EXPECT_EQ(r->body, "");

  r = client.Send({.method = "GET", .url = server.Url("/chunked")}, {});
  ASSERT_TRUE(r) << r.error().text;
  // The chunk sizes are gone and the pieces "abc" and "de" are joined.
  EXPECT_EQ(r->body, "abcde");

  // A sink that returns false ends the transfer, and the failure is reported as Refused, not as a
  // transport error.
  r = client.Send({.method = "GET", .url = server.Url("/big")}, {}, [](std::string_view) { return false; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, httpclient::Failure::Refused);
}

// https: the system's trusted certificates are those of SSL_CERT_FILE, which
// this test points at a file of its own before the first https request.
class HttpsClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Each of the other two fails in one way only: otherName_ is in the trusted file but made for
    // another host, while unknown_ has the right address but is missing from the file. A client
    // that left out either check would accept one of them.
    trusted_ = makeCertificate("trusted", "IP:127.0.0.1");
    otherName_ = makeCertificate("other name", "DNS:other.invalid");
    unknown_ = makeCertificate("unknown", "IP:127.0.0.1");
    file_ = std::filesystem::temp_directory_path() / ("httpclient-ca-" + std::to_string(::getpid()) + ".pem");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the variable points to it.
    std::ofstream(file_) << trusted_.cert << otherName_.cert;
    ::setenv("SSL_CERT_FILE", file_.c_str(), 1);
  }
  static void TearDownTestSuite() { std::filesystem::remove(file_); }

  static inline Certificate trusted_, otherName_, unknown_;
  static inline std::filesystem::path file_;
};

TEST_F(HttpsClient, OnlyATrustedCertificateForTheServersNameIsAccepted) {
  httpclient::Client client;
  auto answer = [](const auto&) { return reply(200, "secure"); };
  Server good(answer, trusted_);
  auto r = client.Send({.method = "GET", .url = good.Url()}, {});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->body, "secure");

  struct Case {
    const char* name;
    Certificate cert;
  } cases[] = {{"certificate for another name", otherName_}, {"certificate nobody vouches for", unknown_}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Server bad(answer, c.cert);
    auto refused = client.Send({.method = "GET", .url = bad.Url()}, {});
    ASSERT_FALSE(refused);
    // The refusal comes from the handshake, before there is any HTTP reply.
    EXPECT_EQ(refused.error().kind, httpclient::Failure::Transport);
    EXPECT_THAT(refused.error().text, HasSubstr("tls: "));
    EXPECT_TRUE(bad.Requests().empty()) << "nothing is sent to a server that failed the check";
  }
}

TEST_F(HttpsClient, AServerThatNeverShakesHandsTimesOut) {
  httpclient::Client client;
  // Accepts the connection and then says nothing, so the TCP connect succeeds and the client is
  // left waiting in the handshake.
  Server silent([](const auto&) { return std::string(); }, std::nullopt, true);
  std::string url = silent.Url();
  // Replaces the "http" at the front: the server has no certificate, so Url gives a plain address.
  url.replace(0, 4, "https");
  auto r = client.Send({.method = "GET", .url = url}, {.handshake = 300ms});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, httpclient::Failure::Timeout);
  EXPECT_EQ(r.error().text, "TLS handshake timeout");
}

TEST_F(HttpsClient, AStopEndsARequestInWhicheverStepItWaits) {
  httpclient::Client client;
  Server silentTls([](const auto&) { return std::string(); }, std::nullopt, true);
  std::string handshake = silentTls.Url();
  handshake.replace(0, 4, "https");
  Server mute([](const auto&) { return std::string(); }, std::nullopt, true);
  // Both servers are silent, but the scheme decides where the client waits: with https in the
  // handshake, with http for the reply to a request already sent.
  struct Case {
    const char* name;
    std::string url;
  } cases[] = {{"TLS handshake", handshake}, {"reply", mute.Url()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::stop_source stop;
    // Declared after the stop source, so it is joined before the source goes.
    std::jthread stopper([&] {
      std::this_thread::sleep_for(100ms);
      stop.request_stop();
    });
    auto r = client.Send({.method = "GET", .url = c.url}, {.stop = stop.get_token()});
    ASSERT_FALSE(r);
    // Cancelled, not Timeout, shows that the stop ended the wait.
    EXPECT_EQ(r.error().kind, httpclient::Failure::Cancelled);
  }
}

}  // namespace

TEST_F(HttpsClient, ARedirectNeverLeavesHttps) {
  httpclient::Client client;
  Server plain([](const auto&) { return reply(200, "in the clear"); });
  // The certificate is a trusted one, so the first request goes through and only the redirect can
  // be refused. A 307 would repeat the POST with its body, here over plain http.
  Server secure([&](const auto&) { return reply(307, "", "Location: " + plain.Url("/soap") + "\r\n"); }, trusted_);
  auto r = client.Send({.method = "POST", .url = secure.Url(), .body = "doc", .redirects = 10}, {});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().text, HasSubstr("another server"));
  // The body must not have reached the plain server, so an error alone would not be enough.
  EXPECT_TRUE(plain.Requests().empty());
}
