#pragma once
// The count of open connections, in total and per client address, that keeps
// one client from taking every connection the station can hold.
//
// Thread-safety: Take and a slot's release may run on any thread at once.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace webserver {

class ConnectionSlots;

// One open connection's place; given back when destroyed.
class ConnectionSlot {
 public:
  ConnectionSlot() = default;
  ConnectionSlot(ConnectionSlot&& o) noexcept : slots_(std::exchange(o.slots_, nullptr)), client_(o.client_) {}
  ConnectionSlot& operator=(ConnectionSlot&& o) noexcept;
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;
  ~ConnectionSlot();

 private:
  friend class ConnectionSlots;
  ConnectionSlot(ConnectionSlots* slots, std::uint32_t client) : slots_(slots), client_(client) {}
  ConnectionSlots* slots_ = nullptr;
  std::uint32_t client_ = 0;
};

class ConnectionSlots {
 public:
  ConnectionSlots(std::size_t total, std::size_t perClient) : total_(total), perClient_(perClient) {}

  // A place for a new connection from client (an IPv4 address in host order),
  // none when the total or that client's share is taken.
  std::optional<ConnectionSlot> Take(std::uint32_t client);

  std::size_t Open() const;

 private:
  friend class ConnectionSlot;
  void give(std::uint32_t client);

  const std::size_t total_;
  const std::size_t perClient_;
  mutable std::mutex mu_;
  std::size_t open_ = 0;
  std::unordered_map<std::uint32_t, std::size_t> perAddress_;
};

}  // namespace webserver
