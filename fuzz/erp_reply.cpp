// The ERP's SOAP reply reader: any body is read or refused, never more.

#include "models/integration/response.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)integration::DecodeResponse(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
