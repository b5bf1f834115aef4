// The readers of `ip address show`, `route -n` and resolv.conf output, and the
// address and mask conversions behind them.

#include "models/net/common.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1)
    lines.push_back(text.substr(start, at - start));
  lines.push_back(text.substr(start));
  (void)net::ParseIpAddressShow(lines);
  (void)net::ParseRouteGateway(lines);
  (void)net::ParseNameServer(lines);
  (void)net::getIPnMask(text);
  (void)net::str2uint64(text);
  if (auto bits = net::mask2digit(text)) (void)net::digit2mask(*bits);
  (void)net::SplitFields(text);
  return 0;
}
