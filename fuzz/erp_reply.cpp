// The ERP's SOAP reply reader: any body is read or refused, never more.

#include "domain/erp/response.h"

#include <cstdint>
#include <string_view>

using namespace apiserver;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)erp::DecodeResponse(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
