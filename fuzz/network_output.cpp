// The readers of `ip address show`, `route -n` and resolv.conf output, and the
// address and mask conversions behind them.

#include "domain/network/common.h"

#include <cstdint>
#include <string>
#include <vector>

using namespace apiserver;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1)
    lines.push_back(text.substr(start, at - start));
  lines.push_back(text.substr(start));
  (void)network::ParseIpAddressShow(lines);
  (void)network::ParseRouteGateway(lines);
  (void)network::ParseNameServer(lines);
  (void)network::GetIpAndMask(text);
  (void)network::ToUint64(text);
  if (auto bits = network::MaskToPrefix(text)) (void)network::PrefixToMask(*bits);
  (void)network::SplitFields(text);
  return 0;
}
