// A stand-in for the customer's ERP service, for the demo and the browser
// tests: it listens on loopback only and answers every SOAP post with an
// envelope whose Status is the one asked for ("OK" unless told otherwise).

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <charconv>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

// Printed to standard output only for --help; after bad arguments it goes to standard error.
constexpr std::string_view kUsage =
    "usage: erp-sim [--port N] [--status TEXT]\n"
    "  --port N       loopback port to listen on; 0 (the default) lets the system choose\n"
    "  --status TEXT  the Status of every reply, \"OK\" by default\n"
    "The address it listens on is the only line written to standard output.\n";

struct Options {
  unsigned short port = 0;
  std::string status = "OK";
};

// Text placed in the reply document must not change its structure.
std::string xmlEscape(std::string_view text) {
  // Each input character is looked at once and the replacement goes to a separate string, so the
  // ampersand of an entity just written is not escaped again: A<B becomes A&lt;B.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The text of the first element whose name ends in `local`, for the log.
std::string elementText(std::string_view doc, std::string_view local) {
  // Leaving out the opening bracket lets Barcode> match with or without a namespace prefix. A
  // start tag that carries attributes does not match.
  std::string open = std::string(local) + ">";
  for (std::size_t at = doc.find(open); at != std::string_view::npos; at = doc.find(open, at + 1)) {
    std::size_t lt = doc.rfind('<', at);
    // The nearest bracket to the left tells a start tag from an end tag, and end tags are skipped.
    // In <m:Barcode>123</m:Barcode> the match is at 3 and the bracket at 0, so the text runs from
    // 11 up to 14 and gives 123.
    if (lt == std::string_view::npos || doc[lt + 1] == '/') continue;
    std::size_t begin = at + open.size();
    std::size_t end = doc.find('<', begin);
    if (end == std::string_view::npos) return {};
    return std::string(doc.substr(begin, end - begin));
  }
  return {};
}

std::string replyDocument(std::string_view status) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
         "  <soap:Body>\n"
         "    <m:measureResponse xmlns:m=\"urn:erp-sim\">\n"
         "      <m:return>\n"
         "        <m:Status>" +
         xmlEscape(status) +
         "</m:Status>\n"
         "        <m:Comment>received by erp-sim</m:Comment>\n"
         "        <m:Comment2></m:Comment2>\n"
         "      </m:return>\n"
         "    </m:measureResponse>\n"
         "  </soap:Body>\n"
         "</soap:Envelope>\n";
}

void serve(tcp::socket socket, const Options& options) {  // std::thread holds the copy
  // Kept across requests, because a read may take in bytes of the next message, which the next
  // pass must find here.
  beast::flat_buffer buffer;
  beast::error_code ec;
  for (;;) {
    // A parser handles one message, so each pass needs a new one.
    http::request_parser<http::string_body> parser;
    // A body over 1 MiB makes the read fail, and the connection then closes without a reply.
    parser.body_limit(1 << 20);
    http::read(socket, buffer, parser, ec);
    // A client that hangs up also ends here; returning destroys the socket, which closes it.
    if (ec) return;
    const auto& request = parser.get();
    http::response<http::string_body> reply;
    reply.version(request.version());
    reply.keep_alive(request.keep_alive());
    if (request.method() == http::verb::post) {
      std::cerr << "erp-sim: post to " << request.target() << ", barcode " << elementText(request.body(), "Barcode")
                << ", index " << elementText(request.body(), "uniqueIndex") << ", answered " << options.status
                << std::endl;
      reply.result(http::status::ok);
      reply.set(http::field::content_type, "text/xml; charset=utf-8");
      reply.body() = replyDocument(options.status);
    } else {
      reply.result(http::status::method_not_allowed);
      reply.set(http::field::allow, "POST");
    }
    // Must follow the body and the status, since it derives the length headers from them.
    reply.prepare_payload();
    http::write(socket, reply, ec);
    if (ec || !reply.keep_alive()) return;
  }
}

bool parseOptions(const std::vector<std::string_view>& args, Options& options) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--port" && i + 1 < args.size()) {
      std::string_view text = args[++i];
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), options.port);
      // The whole text must be a number that fits the port type: 80x stops early, 65536 is out of
      // range, and both are refused.
      if (ec != std::errc{} || end != text.data() + text.size()) return false;
    } else if (args[i] == "--status" && i + 1 < args.size()) {
      options.status = args[++i];
    } else {
      // An option given last without its value ends up here too.
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  if (!parseOptions(args, options)) {
    std::cerr << kUsage;
    return 2;
  }
  try {
    boost::asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), options.port));
    // Printed once the acceptor is listening, so a script may connect as soon as it reads the
    // line. The port is asked of the socket because 0 means the system chose it, and endl flushes
    // the line through a pipe.
    std::cout << "http://127.0.0.1:" << acceptor.local_endpoint().port() << "/" << std::endl;
    for (;;) {
      tcp::socket socket(io);
      acceptor.accept(socket);
      // One thread per connection, so a client that keeps its connection open does not hold up the
      // others. The thread gets its own copy of the options.
      std::thread(serve, std::move(socket), options).detach();
    }
  } catch (const std::exception& e) {
    // A port that is already taken ends here with status 1, while bad arguments give 2.
    std::cerr << "erp-sim: " << e.what() << '\n';
    return 1;
  }
}
