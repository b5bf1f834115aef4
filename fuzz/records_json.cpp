// Every record's JSON decoder, and the core's answers: any bytes decode or are
// refused with an error, and what decodes encodes to a text that decodes again
// to the same encoding.

#include "models/calibration/calibration.h"
#include "models/configuration/configuration.h"
#include "models/integration/soapauthdata.h"
#include "models/jsonmodels/jsonmodels.h"
#include "models/mesure/mesure.h"
#include "models/net/eth.h"
#include "models/network/network.h"
#include "models/record/json.h"
#include "models/version/version.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

template <class R, class DecodeFn>
void roundTrip(std::string_view text, DecodeFn decode) {
  R r{};
  if (!decode(text, r)) return;
  std::string once = record::ToJson(r);
  R again{};
  if (!decode(once, again)) std::abort();
  if (record::ToJson(again) != once) std::abort();
}

template <class R>
void stored(std::string_view text) {
  roundTrip<R>(text, [](std::string_view t, R& r) { return record::FromJson(t, r).has_value(); });
}

template <class R>
void core(std::string_view text) {
  roundTrip<R>(text, [](std::string_view t, R& r) { return jsonmodels::Decode(t, r).has_value(); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  stored<mesure::Mesure>(text);
  stored<calibration::Calibration>(text);
  stored<configuration::Configuration>(text);
  stored<network::Network>(text);
  stored<net::Eth>(text);
  stored<net::Wifi>(text);
  stored<integration::SOAPAuthData>(text);
  stored<version::Version>(text);
  core<jsonmodels::ResponseMesure>(text);
  core<jsonmodels::ResponseStatus>(text);
  core<jsonmodels::Request>(text);
  core<jsonmodels::RequestCalibration>(text);
  return 0;
}
