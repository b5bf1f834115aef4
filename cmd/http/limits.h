#pragma once
// Every bound the server puts on its clients, in one place. A station's real
// clients (its own screen, a few browsers, the ERP, scripts) never meet them; a
// client that holds connections open, sends slowly or sends too much is cut off
// before it costs the station its memory, its descriptors or its threads.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace apiserver::http {

// A connection's first request head must be complete this long after the
// connection opened (a pipelined head, this long after the reply before it).
inline constexpr std::chrono::seconds kHeadDeadline{10};
// A request body must be complete this long after its head. A route takes at
// most kBodyLimit, which the slowest link a station sits on moves in a second
// or two.
inline constexpr std::chrono::seconds kBodyDeadline{20};
// A kept-alive connection must bring its next request head within this long
// after the reply before it.
inline constexpr std::chrono::seconds kIdleTimeout{15};
// A reply goes out in pieces of at most 64 KiB, and the client must take each
// within this long (at least 6.4 KiB a second), or the connection is closed:
// a client that stops reading holds its reply, and any export place it has,
// for no longer than this.
inline constexpr std::chrono::seconds kSendDeadline{10};

// Request head, request line included: beyond it, 431.
inline constexpr std::size_t kHeaderLimit = 4096;
// A request body, for the routes that take one (POST, PUT and PATCH): every
// record the API takes is a few hundred bytes. Beyond it, 413, before the body
// is read; a body for a route that takes none is refused the same way.
inline constexpr std::uint64_t kBodyLimit = 64u << 10;

// Open connections, WebSockets included, in total, and one client address's
// share of them: a quarter, so that an address's connections that are all
// busy (their places cannot be taken, connectionslots.h) still leave most of
// the station to the others. A quarter of 1 024 carries the load run's 256
// kept-alive connections from one address. The total shrinks to the
// descriptors the process may open, less a reserve for the database, the
// exchange files, photos and child processes.
inline constexpr std::size_t kMaxConnections = 1024;
inline constexpr std::size_t kClientShare = 4;
inline constexpr std::size_t kReservedDescriptors = 128;

// A WebSocket client is pinged after half this long without a frame from it,
// and dropped when nothing at all came for the whole of it.
inline constexpr std::chrono::seconds kWebSocketIdle{20};
// The upgrade reply must be taken by the client within this time.
inline constexpr std::chrono::seconds kWebSocketHandshake{10};
// The largest message a WebSocket client may send; the station only logs them.
inline constexpr std::size_t kWebSocketReadLimit = 4096;
// Frames waiting for one WebSocket client behind the one being written. A
// client that falls this far behind (it stopped reading, or its link cannot
// carry the messages) has the next frame refused and is dropped, so what a
// stalled client holds stays small and never delays the other clients.
inline constexpr std::size_t kWebSocketQueueLimit = 64;

// Requests that wait on the core exchange (a measurement or calibration on
// demand, new calibration values): one exchanges, three wait; any further one
// gets 503 at once instead of a handler thread.
inline constexpr std::size_t kCoreQueue = 4;
// Posts of a measurement to the ERP asked for by a client, each waiting for
// the ERP as long as its limits allow: one posts, three wait.
inline constexpr std::size_t kResendQueue = 4;
// A power-off holds its request for the core's stop time; one is enough.
inline constexpr std::size_t kPowerOffQueue = 1;
// Zip exports being made at once, each reading the history and its photos
// from disk for as long as its client takes them; any further one gets 503.
inline constexpr std::size_t kExportsAtOnce = 2;
// An update downloads and checks its files for up to minutes, and a test of
// the ERP connection may wait on a server that never answers: one of each at
// a time, a second gets 503 at once, and the handler threads stay free.
inline constexpr std::size_t kUpdatesAtOnce = 1;
inline constexpr std::size_t kErpTestsAtOnce = 1;

// Wrong station PINs from one address lock it out for a delay that doubles
// with each wrong PIN, from the first to the last value; a right one resets it.
inline constexpr std::chrono::seconds kPinFirstDelay{1};
inline constexpr std::chrono::seconds kPinLastDelay{30};
// Addresses remembered for their wrong PINs. One still locked out is never
// forgotten; beyond this many, the one quiet longest of the others is.
inline constexpr std::size_t kPinAddresses = 1024;
// Wrong PINs from all addresses together: the station takes this many, and one
// more for each refill time; once they are spent, every PIN is refused until
// the next. Guessing a 4-digit PIN then takes days, from any number of
// addresses, while an operator who mistypes a few times is never held up.
inline constexpr unsigned kPinBudget = 10;
inline constexpr std::chrono::seconds kPinBudgetRefill{60};
// A shorter PIN is refused at start.
inline constexpr std::size_t kPinMinLength = 4;
// Sessions opened with the PIN: a session unused this long ends, and beyond
// this many the least recently used ends.
inline constexpr std::chrono::hours kSessionIdle{12};
inline constexpr std::size_t kMaxSessions = 64;

// The time bounds above as one server applies them: the program's server uses
// the values above; a test's server in-process may give shorter ones.
struct Deadlines {
  std::chrono::milliseconds head = kHeadDeadline;
  std::chrono::milliseconds body = kBodyDeadline;
  std::chrono::milliseconds idle = kIdleTimeout;
  std::chrono::milliseconds send = kSendDeadline;
  std::chrono::milliseconds webSocketIdle = kWebSocketIdle;
  std::chrono::milliseconds webSocketHandshake = kWebSocketHandshake;
};

// Raises the process's soft limit of open descriptors to its hard limit, so the
// connection bounds above, not the descriptors, decide who is served.
void RaiseOpenFileLimit();

// The total connection bound for the descriptors the process may open now.
std::size_t ConnectionBound();

}  // namespace apiserver::http
