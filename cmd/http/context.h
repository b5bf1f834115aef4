#pragma once
// What a handler sees of one request and writes of its reply. Free of any HTTP
// library, so subject code can take it without knowing how it is served.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace apiserver::http {

// The content type for a file name's extension.
std::string_view ContentTypeFor(std::string_view fileName);

// A reply body made while it is sent, for bodies too long to hold: each call
// appends the next piece to out. More: call again; Last: out ends the body;
// Failed: the body cannot be completed, and the connection is cut so that the
// client never takes a part for the whole. Called on the handler pool, one
// call at a time.
enum class Piece { More, Last, Failed };
using BodyStream = std::function<Piece(std::string& out)>;

struct Context {
  // The request.
  std::string method;
  std::string path;   // as received, without the query
  std::string query;  // what follows the path's "?", as received
  std::string body;
  std::vector<std::pair<std::string, std::string>> params;  // path parameters, as written in the path
  std::string range;                                        // the Range header, when the request has one
  std::string peer;                                         // the client's address, without its port

  // The reply. Exactly one is written per request; a handler that sets no
  // status leaves 200.
  unsigned status = 200;
  std::string reply;
  std::string contentType;  // empty: "text/plain; charset=utf-8"
  bool isFile = false;      // the reply is a file's content: byte ranges apply
  // Further reply headers, name and value; values never hold a line break.
  std::vector<std::pair<std::string, std::string>> headers;
  std::shared_ptr<BodyStream> stream;  // set: the body is made while sent, reply is unused

  // The named path parameter, empty when absent.
  std::string_view Param(std::string_view name) const {
    for (const auto& [k, v] : params)
      if (k == name) return v;
    return {};
  }
  // The decoded value of the first query parameter of that name; none when
  // the query does not have it.
  std::optional<std::string> QueryParam(std::string_view name) const;
  void Status(unsigned s) { status = s; }
  void Header(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
  void Send(std::string bytes) { reply = std::move(bytes); }
  // Replies with a body made while it is sent, with the content type of a file
  // of that name; byte ranges do not apply.
  void SendStream(std::string_view fileName, BodyStream make) {
    stream = std::make_shared<BodyStream>(std::move(make));
    contentType = std::string(ContentTypeFor(fileName));
  }
  // Reads the whole file now, so the reply holds what the file held at this
  // moment; the content type follows the file's extension. False when the file
  // cannot be read.
  bool SendFile(const std::string& filePath);
  // Replies with bytes as if read from a file of that name: its content type,
  // byte ranges honoured.
  void SendAsFile(std::string_view fileName, std::string bytes) {
    reply = std::move(bytes);
    contentType = std::string(ContentTypeFor(fileName));
    isFile = true;
  }
};

}  // namespace apiserver::http
