/*
 * Counts open connections under one mutex and hands each out as a movable slot, whose destruction
 * or overwriting gives the place back. A slot holds a plain pointer to its ConnectionSlots, which
 * must therefore outlive it.
 */
#include "webserver/connectionslots.h"

namespace webserver {

ConnectionSlot& ConnectionSlot::operator=(ConnectionSlot&& o) noexcept {
  if (this != &o) {
    // The place held so far goes back first, or its count would never fall.
    if (slots_) slots_->give(client_);
    slots_ = std::exchange(o.slots_, nullptr);
    client_ = o.client_;
  }
  return *this;
}

ConnectionSlot::~ConnectionSlot() {
  if (slots_) slots_->give(client_);
}

std::optional<ConnectionSlot> ConnectionSlots::Take(std::uint32_t client) {
  std::lock_guard lock(mu_);
  if (open_ >= total_) return std::nullopt;
  auto& mine = perAddress_[client];
  if (mine >= perClient_) return std::nullopt;
  ++mine;
  ++open_;
  return ConnectionSlot(this, client);
}

std::size_t ConnectionSlots::Open() const {
  std::lock_guard lock(mu_);
  return open_;
}

void ConnectionSlots::give(std::uint32_t client) {
  std::lock_guard lock(mu_);
  --open_;
  auto it = perAddress_.find(client);
  // Erasing at zero keeps addresses that have left from piling up in the map.
  if (it != perAddress_.end() && --it->second == 0) perAddress_.erase(it);
}

}  // namespace webserver
