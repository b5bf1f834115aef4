#pragma once
// A bound on the requests that may be inside a group of routes at once. Routes
// that wait on the core hold a handler thread for seconds; beyond the bound a
// request is answered 503 at once, so the threads stay free for the rest.
//
// Thread-safety: a Gate may be entered and left from any thread.

#include "http/router.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <string_view>

namespace apiserver::api {

inline constexpr std::string_view kBusy = "Service Unavailable: the station is busy, try again";

class Gate {
 public:
  explicit Gate(std::size_t capacity) : capacity_(capacity) {}
  bool TryEnter();
  void Leave() { inside_.fetch_sub(1, std::memory_order_acq_rel); }

 private:
  const std::size_t capacity_;
  std::atomic<std::size_t> inside_{0};
};

// handler, run inside gate; 503 with kBusy when the gate is full.
http::Handler Queued(std::shared_ptr<Gate> gate, http::Handler handler);

}  // namespace apiserver::api
