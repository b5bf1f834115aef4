#include "http/limits.h"

#include <sys/resource.h>

#include <algorithm>

namespace apiserver::http {

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::size_t ConnectionBound() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxConnections;
  const auto open = static_cast<std::size_t>(limit.rlim_cur);
  // A process left with very few descriptors still serves a handful of clients.
  return std::clamp<std::size_t>(open > kReservedDescriptors ? open - kReservedDescriptors : 0, 16, kMaxConnections);
}

}  // namespace apiserver::http
