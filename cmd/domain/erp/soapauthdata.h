#pragma once
// The ERP connection settings; empty stored fields stand for the settings file's
// defaults (its onesvestrointegration table).

#include "base/errors/errors.h"
#include "base/record/record.h"
#include "base/settings/settings.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace apiserver::db {
class Pool;
}  // namespace apiserver::db

namespace apiserver::erp {

struct SOAPAuthData {
  std::uint64_t ID = 0;
  std::string Url;
  std::string HttpMethod;  // in memory only
  std::string User;
  std::string Pass;
  std::string BasicAuth;  // in memory only: the Authorization header value
  std::string Devurl;
};

// The effective settings of a stored record: the settings file's defaults in
// place of its empty fields, the method and the Authorization value.
SOAPAuthData Effective(SOAPAuthData stored, const settings::OneSIntegrationGroup& defaults);

// The effective settings of the first stored record (of none when the table
// is empty). An error when a stored record exists but cannot be loaded.
errors::Result<SOAPAuthData> NewConnection(db::Pool& pool, const settings::OneSIntegrationGroup& defaults);

// "Basic " and the Base64 of user ":" pass.
std::string BasicAuth(std::string_view user, std::string_view pass);

// Writes the settings to the log in six lines; the password, also one inside
// the address, shows only as asterisks.
void PrintToLog(const SOAPAuthData& s);

// Takes Url, User, Pass and Devurl from other, empty ones included; the key,
// the method and the header value stay. A masked password keeps the one s has,
// and so does the masked form of s's address.
void ReplaceDataBy(SOAPAuthData& s, const SOAPAuthData& other);

}  // namespace apiserver::erp

template <>
struct apiserver::record::Traits<apiserver::erp::SOAPAuthData> {
  using S = apiserver::erp::SOAPAuthData;
  static constexpr std::string_view name = "SOAPAuthData";
  static constexpr std::string_view table = "soap_auth_data";
  static constexpr auto fields = std::to_array<Field<S>>({
      {.name = "ID", .form = Json::None, .column = "id", .member = &S::ID},
      {.name = "Url",
       .json = "Url",
       .column = "url",
       .member = &S::Url,
       .rules = "omitempty,url,http_url",
       .address = true},
      {.name = "HttpMethod", .form = Json::None, .member = &S::HttpMethod},
      {.name = "User", .json = "User", .column = "user", .member = &S::User},
      {.name = "Pass", .json = "Pass", .column = "pass", .member = &S::Pass, .secret = true},
      {.name = "BasicAuth", .form = Json::None, .member = &S::BasicAuth},
      {.name = "Devurl", .json = "Devurl", .column = "devurl", .member = &S::Devurl, .rules = "omitempty,url"},
  });
};
