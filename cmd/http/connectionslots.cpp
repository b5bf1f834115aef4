/*
 * Keeps the list of open connections and the counts that limit them. Take adds a busy entry, first
 * taking over a waiting one if a limit is reached; the slot it returns removes the entry when
 * released. The lists and counts change under mu_, while an entry's state is atomic, so Waiting
 * and Busy need no lock and race with Take through compare-and-exchange. A ConnectionSlots must
 * outlive its slots, which point back to it.
 */
#include "http/connectionslots.h"

namespace apiserver::http {

ConnectionSlot::ConnectionSlot(ConnectionSlot&& o) noexcept
    : slots_(std::exchange(o.slots_, nullptr)), entry_(o.entry_) {}

ConnectionSlot& ConnectionSlot::operator=(ConnectionSlot&& o) noexcept {
  if (this != &o) {
    release();
    slots_ = std::exchange(o.slots_, nullptr);
    entry_ = o.entry_;
  }
  return *this;
}

ConnectionSlot::~ConnectionSlot() { release(); }

void ConnectionSlot::release() {
  if (slots_ == nullptr) return;
  std::lock_guard lock(slots_->mu_);
  // A taken place was already uncounted by takeWaiting; doing it twice would let in more
  // connections than the limits allow.
  if (entry_->counted) slots_->uncount(*entry_);
  slots_->entries_.erase(entry_);
  slots_ = nullptr;
}

void ConnectionSlot::OnTaken(std::function<void()> close) {
  if (slots_ == nullptr) return;
  std::lock_guard lock(slots_->mu_);
  entry_->close = std::move(close);
}

void ConnectionSlot::Waiting() {
  if (slots_ == nullptr) return;
  // Stored before the state changes, so whoever sees kWaiting also sees this time.
  entry_->waitingSince.store(ConnectionSlots::Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  auto busy = static_cast<std::uint8_t>(Entry::kInRequest);
  // From busy only: a place already taken stays taken; waiting stays waiting, from now.
  entry_->state.compare_exchange_strong(busy, Entry::kWaiting, std::memory_order_acq_rel);
}

bool ConnectionSlot::Busy() {
  if (slots_ == nullptr) return true;
  auto waiting = static_cast<std::uint8_t>(Entry::kWaiting);
  if (entry_->state.compare_exchange_strong(waiting, Entry::kInRequest, std::memory_order_acq_rel)) return true;
  // The failed exchange has put the actual state into waiting: kInRequest means already busy,
  // kTaken means the place is lost.
  return waiting == Entry::kInRequest;
}

std::optional<ConnectionSlot> ConnectionSlots::Take(std::uint32_t client) {
  std::function<void()> close;
  std::optional<ConnectionSlot> slot;
  {
    std::lock_guard lock(mu_);
    auto mine = perAddress_.find(client);
    // With the client's share used up, its own waiting connection gives way, which also frees a
    // place in the total.
    if (mine != perAddress_.end() && mine->second >= perClient_) {
      if (!takeWaiting(client, close)) return std::nullopt;
    } else if (open_ >= total_ && !takeWaiting(std::nullopt, close)) {
      return std::nullopt;
    }
    // Looked up afresh, because takeWaiting may have erased the address's element and left mine
    // dangling.
    ++perAddress_[client];
    ++open_;
    entries_.emplace_back(client);
    // List iterators stay valid while other entries come and go, so the slot can keep this one.
    slot.emplace(ConnectionSlot(this, std::prev(entries_.end())));
  }
  if (close) close();
  return slot;
}

std::size_t ConnectionSlots::Open() const {
  std::lock_guard lock(mu_);
  return open_;
}

bool ConnectionSlots::takeWaiting(std::optional<std::uint32_t> client, std::function<void()>& close) {
  // A connection found waiting may turn busy before it is taken: then the next one.
  while (true) {
    Entry* oldest = nullptr;
    Clock::rep oldestSince = 0;
    for (Entry& e : entries_) {
      if (!e.counted || (client && e.client != *client) || e.state.load(std::memory_order_acquire) != Entry::kWaiting)
        continue;
      auto since = e.waitingSince.load(std::memory_order_relaxed);
      if (oldest == nullptr || since < oldestSince) {
        oldest = &e;
        oldestSince = since;
      }
    }
    if (oldest == nullptr) return false;
    auto waiting = static_cast<std::uint8_t>(Entry::kWaiting);
    // The exchange fails when the connection turned busy after the scan; the search then starts
    // over. The entry itself cannot vanish, as erasing it needs mu_.
    if (!oldest->state.compare_exchange_strong(waiting, Entry::kTaken, std::memory_order_acq_rel)) continue;
    uncount(*oldest);
    close = oldest->close;
    return true;
  }
}

void ConnectionSlots::uncount(Entry& e) {
  e.counted = false;
  --open_;
  auto it = perAddress_.find(e.client);
  // Addresses with no counted connection are dropped, so the map does not grow with every client
  // ever seen.
  if (it != perAddress_.end() && --it->second == 0) perAddress_.erase(it);
}

}  // namespace apiserver::http
