#pragma once
// A pause that doubles after each failed attempt, up to a bound, and goes back
// to its first length after a success.

#include <algorithm>
#include <chrono>

namespace apiserver::delivery {

struct Backoff {
  std::chrono::milliseconds first;
  std::chrono::milliseconds max;
  std::chrono::milliseconds current = first;

  // The pause before the next attempt; the one after it is twice as long.
  std::chrono::milliseconds Next() {
    auto now = std::min(current, max);
    current = std::min(now * 2, max);
    return now;
  }
  void Reset() { current = first; }
};

}  // namespace apiserver::delivery
