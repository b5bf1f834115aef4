#pragma once
// The ERP connection settings; empty stored fields stand for the settings file's
// defaults.

#include "models/record/record.h"

#include <cstdint>
#include <string>

namespace integration {

struct SOAPAuthData {
  std::uint64_t ID = 0;
  std::string Url;
  std::string HttpMethod;  // in memory only
  std::string User;
  std::string Pass;
  std::string BasicAuth;  // in memory only: the Authorization header value
  std::string Devurl;
};

}  // namespace integration

template <>
struct record::Traits<integration::SOAPAuthData> {
  using S = integration::SOAPAuthData;
  static constexpr std::string_view name = "SOAPAuthData";
  static constexpr std::string_view table = "soap_auth_data";
  static constexpr auto fields = std::to_array<Field<S>>({
      {.name = "ID", .form = Json::None, .column = "id", .member = &S::ID},
      {.name = "Url", .json = "Url", .column = "url", .member = &S::Url, .rules = "omitempty,url"},
      {.name = "HttpMethod", .form = Json::None, .member = &S::HttpMethod},
      {.name = "User", .json = "User", .column = "user", .member = &S::User},
      {.name = "Pass", .json = "Pass", .column = "pass", .member = &S::Pass},
      {.name = "BasicAuth", .form = Json::None, .member = &S::BasicAuth},
      {.name = "Devurl", .json = "Devurl", .column = "devurl", .member = &S::Devurl, .rules = "omitempty,url"},
  });
};
