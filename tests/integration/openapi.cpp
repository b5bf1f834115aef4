/*
 * Compares real HTTP replies and webhook calls with the server's own OpenAPI description and
 * returns the differences as text, an empty list meaning that they agree. CheckReply narrows the
 * description down from path to operation to status, then checks headers and body; CheckWebhook
 * starts from the webhooks section instead. Both end in validate, which walks a JSON Schema and
 * the value side by side and adds to the caller's list rather than stopping at the first error.
 * The parsed description is shared by all of them and is never changed.
 */
#include "openapi.h"

#include "api/openapidocument.h"

#include <boost/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <regex>
#include <set>

using namespace apiserver;

namespace fixture {

namespace {

namespace json = boost::json;

// Parsed on the first call and kept until the program ends, so the pointers and references into it
// that pathItem and resolve hand out stay valid.
const json::object& document() {
  static const json::value doc = json::parse(api::Document());
  return doc.as_object();
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char can give for bytes above 127.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Splits a path into lower-case parts, leaving out the leading slash and one final slash:
// "/API/Network/" gives "api" and "network". The root "/" gives a single empty part.
std::vector<std::string> segments(std::string_view path) {
  std::vector<std::string> out;
  if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t at = 1;
  while (at <= path.size()) {
    auto next = path.find('/', at);
    if (next == std::string_view::npos) next = path.size();
    out.push_back(lower(path.substr(at, next - at)));
    at = next + 1;
  }
  return out;
}

// The description's path that answers path, as the router matches it; the
// one with the fewest parameters when several do.
const json::object* pathItem(std::string_view path) {
  auto want = segments(path);
  const json::object* best = nullptr;
  // A starting value above the number of parameters a real path has, so the first match is always
  // taken.
  int bestParams = 1 << 20;
  for (const auto& [name, item] : document().at("paths").as_object()) {
    auto have = segments(name);
    if (have.size() != want.size()) continue;
    int params = 0;
    bool match = true;
    for (std::size_t i = 0; i < have.size() && match; ++i) {
      if (have[i].starts_with('{')) {
        ++params;
        // A parameter stands for one part of whatever text, but not for an empty one, so "/a//"
        // does not match "/a/{x}".
        match = !want[i].empty();
      } else {
        match = have[i] == want[i];
      }
    }
    // For "/a/b", the path "/a/{x}" counts one parameter and "/a/b" none, so the literal path wins
    // whichever comes first. On a tie the earlier one stays.
    if (match && params < bestParams) {
      best = &item.as_object();
      bestParams = params;
    }
  }
  return best;
}

// Follows $ref from object to object until one has none; keywords beside a $ref are not looked at.
// References must point into this same document, in the form "#/...".
const json::object& resolve(const json::object& schema) {
  const json::object* s = &schema;
  while (auto ref = s->if_contains("$ref")) {
    std::string_view text = ref->as_string();
    constexpr std::string_view kPrefix = "#/";
    const json::value* at = nullptr;
    std::string_view rest = text.substr(kPrefix.size());
    const json::object* node = &document();
    // For "#/components/schemas/A" the loop looks up components, schemas and A in turn. The node
    // moves down only while names remain, so at ends on A itself.
    while (!rest.empty()) {
      auto slash = rest.find('/');
      at = &node->at(rest.substr(0, slash));
      rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
      if (!rest.empty()) node = &at->as_object();
    }
    s = &at->as_object();
  }
  return *s;
}

bool hasType(const json::value& v, std::string_view type) {
  if (type == "string") return v.is_string();
  if (type == "boolean") return v.is_bool();
  if (type == "object") return v.is_object();
  if (type == "array") return v.is_array();
  if (type == "null") return v.is_null();
  if (type == "number") return v.is_number();
  // A double without a fraction counts as an integer too, as JSON Schema has it: 3.0 passes and
  // 3.5 does not.
  if (type == "integer")
    return v.is_int64() || v.is_uint64() || (v.is_double() && std::trunc(v.as_double()) == v.as_double());
  return false;
}

// Brings signed, unsigned and floating values to one type so that limits can be compared. It
// throws on anything but a number, so callers test the value first.
double number(const json::value& v) { return v.to_number<double>(); }

// Declared ahead because valid and validate call each other.
void validate(const json::value& v, const json::object& raw, const std::string& at, std::vector<std::string>& out);

// Collects into a list of its own, so the errors of an alternative that does not fit never reach
// the caller's list.
bool valid(const json::value& v, const json::object& schema) {
  std::vector<std::string> errors;
  validate(v, schema, "", errors);
  return errors.empty();
}

// Each keyword is judged by itself, and one that does not apply to the value's kind is passed
// over; reporting a wrong kind is left to "type". The place grows on the way down, so an error may
// read ".items[0].id: is below 1", while an empty place is shown as "body".
void validate(const json::value& v, const json::object& raw, const std::string& at, std::vector<std::string>& out) {
  // Keywords accepted without a check. As format is among them, a value is not tested against its
  // format.
  static const std::set<std::string_view> kAnnotations{"description", "format",   "contentEncoding",
                                                       "title",       "examples", "default"};
  const json::object& s = resolve(raw);
  auto fail = [&](const std::string& what) { out.push_back((at.empty() ? "body" : at) + ": " + what); };
  for (const auto& [key, rule] : s) {
    if (key == "type") {
      bool ok = false;
      if (rule.is_string()) ok = hasType(v, rule.as_string());
      // With a list of types one fit is enough: ["string","null"] accepts null.
      if (rule.is_array())
        for (const auto& t : rule.as_array()) ok = ok || hasType(v, t.as_string());
      if (!ok) fail("is not of type " + json::serialize(rule) + ": " + json::serialize(v));
    } else if (key == "properties") {
      if (!v.is_object()) continue;
      for (const auto& [name, sub] : rule.as_object())
        if (auto p = v.as_object().if_contains(name)) validate(*p, sub.as_object(), at + "." + std::string(name), out);
    } else if (key == "required") {
      if (!v.is_object()) continue;
      for (const auto& name : rule.as_array())
        if (!v.as_object().contains(name.as_string())) fail("lacks \"" + std::string(name.as_string()) + "\"");
    } else if (key == "additionalProperties") {
      if (!v.is_object()) continue;
      // Only names under "properties" of this same schema count as known, not those that an anyOf
      // or oneOf branch describes.
      const auto* props = s.if_contains("properties");
      for (const auto& [name, value] : v.as_object()) {
        if (props && props->as_object().contains(name)) continue;
        if (rule.is_bool() && !rule.as_bool()) fail("has \"" + std::string(name) + "\", which the description lacks");
        if (rule.is_object()) validate(value, rule.as_object(), at + "." + std::string(name), out);
      }
    } else if (key == "items") {
      if (!v.is_array()) continue;
      for (std::size_t i = 0; i < v.as_array().size(); ++i)
        validate(v.as_array()[i], rule.as_object(), at + "[" + std::to_string(i) + "]", out);
    } else if (key == "minItems") {
      if (v.is_array() && v.as_array().size() < rule.to_number<std::size_t>()) fail("has too few items");
    } else if (key == "enum") {
      if (std::ranges::find(rule.as_array(), v) == rule.as_array().end())
        fail(json::serialize(v) + " is none of " + json::serialize(rule));
    } else if (key == "const") {
      if (v != rule) fail(json::serialize(v) + " is not " + json::serialize(rule));
    } else if (key == "minimum") {
      if (v.is_number() && number(v) < number(rule)) fail("is below " + json::serialize(rule));
    } else if (key == "maximum") {
      if (v.is_number() && number(v) > number(rule)) fail("is above " + json::serialize(rule));
    } else if (key == "minLength" || key == "maxLength") {
      if (!v.is_string()) continue;
      auto n = v.as_string().size();
      auto bound = rule.to_number<std::size_t>();
      // Both bounds are inclusive: with a bound of 3, a length of 3 passes as minimum and as
      // maximum.
      if (key == "minLength" ? n < bound : n > bound) fail("has the wrong length");
    } else if (key == "pattern") {
      // The search finds the pattern anywhere in the text, so a schema that means the whole string
      // must anchor it with ^ and $.
      if (v.is_string() && !std::regex_search(std::string(v.as_string()), std::regex(std::string(rule.as_string()))))
        fail(json::serialize(v) + " does not match " + json::serialize(rule));
    } else if (key == "anyOf" || key == "oneOf") {
      std::size_t matches = 0;
      for (const auto& sub : rule.as_array()) matches += valid(v, sub.as_object()) ? 1 : 0;
      // Two fitting branches satisfy anyOf but fail oneOf, with "matches 2 of oneOf".
      if (matches == 0 || (key == "oneOf" && matches != 1))
        fail("matches " + std::to_string(matches) + " of " + std::string(key));
    } else if (key == "contentMediaType") {
      if (!v.is_string()) continue;
      if (rule.as_string() != "application/json") {
        fail("unknown content " + json::serialize(rule));
        continue;
      }
      // The string is itself a JSON document: it is parsed and the result checked against
      // contentSchema. This is how JSON sent as plain text gets checked, since CheckReply passes
      // such a body in as a string.
      boost::system::error_code ec;
      auto inner = json::parse(v.as_string(), ec);
      if (ec) {
        fail("is not JSON: " + std::string(std::string_view(v.as_string()).substr(0, 200)));
        continue;
      }
      if (auto cs = s.if_contains("contentSchema")) validate(inner, cs->as_object(), at, out);
    } else if (key == "contentSchema") {
      // Checked with contentMediaType.
    } else if (!kAnnotations.contains(key)) {
      // An unknown keyword is an error, so a rule added to the description cannot go unchecked
      // without notice.
      fail("the checker does not know the keyword \"" + std::string(key) + "\"");
    }
  }
}

// A header's text as its schema reads it: a number where one is described,
// so "12" passes as an integer and "twelve" fails as the string it is.
json::value headerValue(const std::string& text, const json::object& schema) {
  const json::value* type = resolve(schema).if_contains("type");
  if (type != nullptr && type->is_string() && (type->as_string() == "integer" || type->as_string() == "number")) {
    boost::system::error_code ec;
    auto v = json::parse(text, ec);
    // Text that parses as JSON but is no number, such as true, stays a string.
    if (!ec && v.is_number()) return v;
  }
  return json::string(text);
}

// The reply's headers that the response describes.
void checkHeaders(const json::object& response, const Reply& reply, const std::string& where,
                  std::vector<std::string>& out) {
  const json::value* headers = response.if_contains("headers");
  if (headers == nullptr) return;
  for (const auto& [name, raw] : headers->as_object()) {
    const json::object& header = resolve(raw.as_object());
    const std::string at = "header " + std::string(name);
    if (!reply.HasHeader(name)) {
      // A described header may be missing unless it is marked as required; without that mark it
      // counts as optional.
      if (const auto* required = header.if_contains("required"); required && required->as_bool())
        out.push_back(std::string(where).append(": lacks the ").append(at));
      continue;
    }
    const json::object& schema = header.at("schema").as_object();
    std::vector<std::string> errors;
    validate(headerValue(reply.Header(name), schema), schema, at, errors);
    for (auto& e : errors) out.push_back(std::string(where).append(": ").append(e));
  }
}

}  // namespace

std::vector<std::string> CheckReply(std::string_view method, std::string_view target, const Reply& reply) {
  std::vector<std::string> out;
  // Without a query find gives npos, and substr then keeps the whole target.
  std::string_view path = target.substr(0, target.find('?'));
  const std::string where = std::string(method) + " " + std::string(target) + " -> " + std::to_string(reply.status);
  const json::object* item = pathItem(path);
  if (item == nullptr) {
    // Beyond the routes: the web UI's files and what nothing answers.
    if (path.starts_with("/api/") && reply.status >= 200 && reply.status < 300)
      out.push_back(where + ": the description has no such path");
    return out;
  }
  const bool head = method == "HEAD";
  // A HEAD request is held to the description of GET. Operations are keyed by method in lower
  // case.
  const json::value* operation = item->if_contains(lower(head ? "GET" : method));
  if (operation == nullptr) {
    // A method that the description leaves out may only be turned down, with one of these four
    // statuses.
    if (reply.status != 404 && reply.status != 405 && reply.status != 400 && reply.status != 421)
      out.push_back(where + ": the description has no such operation");
    return out;
  }
  const auto& responses = operation->at("responses").as_object();
  const json::value* response = responses.if_contains(std::to_string(reply.status));
  if (response == nullptr) {
    out.push_back(where + ": the description lists no such status");
    return out;
  }
  const json::object& r = resolve(response->as_object());
  checkHeaders(r, reply, where, out);
  const json::value* content = r.if_contains("content");
  // The headers have been checked by now. A reply to HEAD has no body and a 206 carries only a
  // part of one, so neither can be held to the schema.
  if (content == nullptr || head || reply.status == 206) return out;
  std::string type = lower(reply.Header("Content-Type"));
  const json::value* media = nullptr;
  // The whole header value is compared, so "text/plain; charset=utf-8" must be described with its
  // charset.
  for (const auto& [name, m] : content->as_object())
    if (lower(name) == type) media = &m;
  if (media == nullptr) {
    out.push_back(where + ": content type \"" + type + "\" is not described");
    return out;
  }
  const json::object& schema = media->at("schema").as_object();
  std::vector<std::string> errors;
  if (type == "application/json") {
    boost::system::error_code ec;
    auto body = json::parse(reply.body, ec);
    if (ec) {
      out.push_back(where + ": the body is not JSON");
      return out;
    }
    validate(body, schema, "", errors);
  } else if (type == "application/zip" || resolve(schema).if_contains("contentEncoding")) {
    return out;  // binary: its content is checked by the tests of that route
  } else {
    validate(json::value(json::string(reply.body)), schema, "", errors);
  }
  for (auto& e : errors) out.push_back(std::string(where).append(": ").append(e));
  return out;
}

}  // namespace fixture

namespace fixture {

// The callback gives a header's value by name, and an empty string stands for a header that was
// not sent.
std::vector<std::string> CheckWebhook(std::string_view name, std::string_view body,
                                      const std::function<std::string(std::string_view)>& header) {
  std::vector<std::string> out;
  const json::value* hooks = document().if_contains("webhooks");
  const json::value* hook = hooks ? hooks->as_object().if_contains(name) : nullptr;
  if (hook == nullptr) return {"the description has no webhook " + std::string(name)};
  const json::object& post = hook->at("post").as_object();
  // Each parameter listed is taken as a header that must be there. Unlike in checkHeaders, its
  // value stays a string even if it looks like a number.
  for (const auto& p : post.at("parameters").as_array()) {
    const json::object& param = p.as_object();
    const std::string pname(param.at("name").as_string());
    std::string value = header(pname);
    if (value.empty()) {
      out.push_back("lacks the header " + pname);
      continue;
    }
    validate(json::string(value), param.at("schema").as_object(), "header " + pname, out);
  }
  boost::system::error_code ec;
  auto v = json::parse(body, ec);
  // A body that cannot be parsed is reported alone, without the header errors found so far.
  if (ec) return {"the body is not JSON"};
  validate(v, post.at("requestBody").at("content").at("application/json").at("schema").as_object(), "", out);
  return out;
}

}  // namespace fixture
