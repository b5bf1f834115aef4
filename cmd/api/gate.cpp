/*
 * Counts the requests inside a group of routes and turns away those beyond the capacity.
 */
#include "api/gate.h"

#include <utility>

namespace apiserver::api {

bool Gate::TryEnter() {
  std::size_t now = inside_.load(std::memory_order_relaxed);
  do {
    // A failed exchange reloads now, so the bound is tested again on the fresh count.
    if (now >= capacity_) return false;
  } while (!inside_.compare_exchange_weak(now, now + 1, std::memory_order_acq_rel));
  return true;
}

http::Handler Queued(std::shared_ptr<Gate> gate, http::Handler handler) {
  return [gate = std::move(gate), handler = std::move(handler)](http::Context& ctx) {
    if (!gate->TryEnter()) {
      ctx.Status(503);
      ctx.Send(std::string(kBusy));
      return;
    }
    // Leaves the gate even when the handler throws.
    struct Leave {
      Gate& g;
      ~Leave() { g.Leave(); }
    } leave{*gate};
    handler(ctx);
  };
}

}  // namespace apiserver::api
