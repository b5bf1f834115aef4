#pragma once
// The places for open connections, in total and per client address. Idle
// connections cost a client nothing to hold, so a full station makes room
// rather than refusing: a new connection takes the place of the one that has
// waited longest for its client (no request of it in progress), of its own
// address when that address's share is taken, else of any address. Only when
// every connection concerned is busy is the new one refused.
//
// Thread-safety: Take, a slot's release and a slot's changes of state may run
// on any thread at once; one slot's own calls come from one thread at a time.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace apiserver::http {

class ConnectionSlots;

// One open connection's place; given back when destroyed. A new place is busy.
class ConnectionSlot {
 public:
  ConnectionSlot() = default;
  ConnectionSlot(ConnectionSlot&& o) noexcept;
  ConnectionSlot& operator=(ConnectionSlot&& o) noexcept;
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;
  ~ConnectionSlot();

  // How the connection is closed when its place is taken: posted to the
  // connection's own thread, so it may run on any thread, and never under the
  // slots' lock.
  void OnTaken(std::function<void()> close);
  // The connection waits for its client (for a request, or for the client to
  // go after the last reply): from now on its place may be taken.
  void Waiting();
  // The connection has a request in progress: its place is its own again.
  // False when the place was already taken; the connection must then end.
  bool Busy();

 private:
  friend class ConnectionSlots;
  struct Entry;
  ConnectionSlot(ConnectionSlots* slots, std::list<Entry>::iterator entry) : slots_(slots), entry_(entry) {}
  void release();

  ConnectionSlots* slots_ = nullptr;
  std::list<Entry>::iterator entry_{};
};

class ConnectionSlots {
 public:
  using Clock = std::chrono::steady_clock;

  ConnectionSlots(std::size_t total, std::size_t perClient) : total_(total), perClient_(perClient) {}

  // A place for a new connection from client (an IPv4 address in host order),
  // taken from a waiting connection when needed; none when no place is free
  // and no connection concerned waits.
  std::optional<ConnectionSlot> Take(std::uint32_t client);

  // Connections holding a place.
  std::size_t Open() const;

 private:
  friend class ConnectionSlot;
  using Entry = ConnectionSlot::Entry;

  // With mu_ held: takes the place of the connection, from client or (none)
  // from any address, that has waited longest; its close goes into close.
  bool takeWaiting(std::optional<std::uint32_t> client, std::function<void()>& close);
  void uncount(Entry& e);

  const std::size_t total_;
  const std::size_t perClient_;
  mutable std::mutex mu_;
  std::size_t open_ = 0;
  std::unordered_map<std::uint32_t, std::size_t> perAddress_;
  std::list<Entry> entries_;
};

struct ConnectionSlot::Entry {
  enum State : std::uint8_t { kInRequest, kWaiting, kTaken };
  explicit Entry(std::uint32_t c) : client(c) {}
  const std::uint32_t client;
  std::atomic<std::uint8_t> state{kInRequest};
  std::atomic<ConnectionSlots::Clock::rep> waitingSince{0};
  std::function<void()> close;  // set once, under the slots' lock
  bool counted = true;          // under the slots' lock: false once its place is taken
};

}  // namespace apiserver::http
