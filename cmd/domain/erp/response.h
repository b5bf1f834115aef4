#pragma once
// The ERP's answer to a measurement, read by the local names of its elements.

#include "base/errors/errors.h"

#include <string>
#include <string_view>

namespace apiserver::erp {

struct ReturnResponse {
  std::string Status;
  std::string Comment;
  std::string Comment2;
};

struct MeasureResponse {
  ReturnResponse Return;  // <return>
};

struct ResponseBody {
  MeasureResponse Measure;  // <measureResponse>
};

struct Response {     // <Envelope>
  ResponseBody Body;  // <Body>
};

// Decodes an Envelope / Body / measureResponse / return document; prefixes and
// namespaces are ignored, names are case-sensitive, missing elements leave
// empty texts. Fails on text that is not XML or whose root is not Envelope.
errors::Result<Response> DecodeResponse(std::string_view body);

}  // namespace apiserver::erp
