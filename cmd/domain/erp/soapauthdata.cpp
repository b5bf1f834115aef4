/*
 * Loads the ERP connection settings, completes them and logs changes to them. NewConnection takes
 * the first stored record, or a blank one when none is counted, and passes it through Effective,
 * which applies the defaults and derives the method and the Authorization value. ReplaceDataBy
 * leaves those derived values alone, so its result needs Effective before a post.
 */
#include "domain/erp/soapauthdata.h"

#include "base/errors/check.h"
#include "base/logging/log.h"
#include "base/support/support.h"
#include "store/db/store.h"

#include <sodium.h>

namespace apiserver::erp {

std::string BasicAuth(std::string_view user, std::string_view pass) {
  std::string plain;
  // Reserving the full length keeps the string from growing, which could leave a copy of the
  // password in freed memory that the wipe below does not reach.
  plain.reserve(user.size() + 1 + pass.size());
  (plain += user) += ':';
  plain += pass;
  std::string encoded(sodium_base64_ENCODED_LEN(plain.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts the closing NUL: 9 bytes of plain text need 12 characters plus 1,
  // and the cut leaves 12.
  encoded.resize(encoded.find('\0'));
  sodium_memzero(plain.data(), plain.size());
  return "Basic " + encoded;
}

errors::Result<SOAPAuthData> NewConnection(db::Pool& pool, const settings::OneSIntegrationGroup& defaults) {
  SOAPAuthData s;
  // A table that cannot even be counted holds no settings of ours.
  if (db::AmountOfRecords<SOAPAuthData>(pool) > 0) {
    auto first = db::First<SOAPAuthData>(pool);
    if (!first) {
      logging::Error("Fatal error exception in models/integration/datastructs:NewConnection...");
      return std::unexpected(first.error());
    }
    s = std::move(*first);
  }
  return Effective(std::move(s), defaults);
}

SOAPAuthData Effective(SOAPAuthData s, const settings::OneSIntegrationGroup& defaults) {
  support::GetDefaultIfEmpty(s.Url, defaults.MeasurementEndpoint1C);
  support::GetDefaultIfEmpty(s.User, defaults.User1C);
  support::GetDefaultIfEmpty(s.Pass, defaults.Pass1C);
  support::GetDefaultIfEmpty(s.Devurl, defaults.DevName);
  s.HttpMethod = "POST";
  // Must follow the defaults, as it is computed from the final User and Pass.
  s.BasicAuth = BasicAuth(s.User, s.Pass);
  return s;
}

void PrintToLog(const SOAPAuthData& s) {
  logging::Println("------------------Получены новые данные-----------------");
  logging::Printf("new URL={}", support::MaskedAddress(s.Url));
  logging::Printf("new User={}", s.User);
  logging::Println(s.Pass.empty() ? "new Pass=" : "new Pass=********");
  logging::Printf("new Devurl={}", s.Devurl);
  logging::Println("--------------------------------------------------------");
}

void ReplaceDataBy(SOAPAuthData& s, const SOAPAuthData& other) {
  PrintToLog(other);
  // Copied first because the assignments below overwrite s, and the KeepStored calls need the old
  // values.
  const std::string previousPass = s.Pass;
  const std::string previousUrl = s.Url;
  s.Url = other.Url;
  support::KeepStoredAddress(s.Url, previousUrl);
  s.User = other.User;
  s.Pass = other.Pass;
  support::KeepStoredPassword(s.Pass, previousPass);
  s.Devurl = other.Devurl;
  PrintToLog(s);
}

}  // namespace apiserver::erp
