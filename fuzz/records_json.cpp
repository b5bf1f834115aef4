// Every record's JSON decoder, and the core's answers: any bytes decode or are
// refused with an error, and what decodes encodes to a text that decodes again
// to the same encoding.

#include "base/record/json.h"
#include "domain/calibration/calibration.h"
#include "domain/configuration/configuration.h"
#include "domain/corefiles/messages.h"
#include "domain/erp/soapauthdata.h"
#include "domain/measurement/measurement.h"
#include "domain/network/eth.h"
#include "domain/network/mode.h"
#include "domain/version/version.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace apiserver;

namespace {

// Compares the two encodings, not the input with its encoding, since the same JSON can differ in
// spacing or key order. An abort is what the fuzzer reports as a failure.
template <class R, class DecodeFn>
void roundTrip(std::string_view text, DecodeFn decode) {
  R r{};
  // Refusing the input is a valid outcome; refusing our own encoding, below, is not.
  if (!decode(text, r)) return;
  std::string once = record::ToJson(r);
  R again{};
  if (!decode(once, again)) std::abort();
  if (record::ToJson(again) != once) std::abort();
}

// Only success counts here; the decoder's error is dropped.
template <class R>
void stored(std::string_view text) {
  roundTrip<R>(text, [](std::string_view t, R& r) { return record::FromJson(t, r).has_value(); });
}

// Decodes with the core's reader but still encodes with record::ToJson, so this also checks that
// the two agree on the format.
template <class R>
void core(std::string_view text) {
  roundTrip<R>(text, [](std::string_view t, R& r) { return corefiles::Decode(t, r).has_value(); });
}

}  // namespace

// Each input goes through all the decoders in turn, with no byte of it choosing a type, so one
// corpus entry exercises every record.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  stored<measurement::Measurement>(text);
  stored<calibration::Calibration>(text);
  stored<configuration::Configuration>(text);
  stored<network::Network>(text);
  stored<network::Eth>(text);
  stored<network::Wifi>(text);
  stored<erp::SOAPAuthData>(text);
  stored<version::Version>(text);
  core<corefiles::ResponseMeasure>(text);
  core<corefiles::ResponseStatus>(text);
  core<corefiles::Request>(text);
  return 0;
}
