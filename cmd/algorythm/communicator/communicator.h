#pragma once
// One command exchange with the measuring core at a time.
//
// Thread-safety: exchanges are serialised by one process-wide lock, taken before
// the request is written and released when the answer (or the timeout) is in
// hand. Whoever must keep other exchanges out for longer (the measurement on
// demand clears the exchange files first) takes ExchangeLock() and passes it in.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace communicator {

std::unique_lock<std::mutex> ExchangeLock();

// Writes the request, waits up to about 2.9 s for the answer and starts the
// core's watchdog. The answer's bytes, or empty when none came.
std::string CommunicateWithCore(std::string_view request);
std::string CommunicateWithCore(std::string_view request, const std::unique_lock<std::mutex>& held);

// A command the core does not answer.
void WriteToCore(std::string_view request);

// The number of the latest exchange; a watchdog of an older one stands down.
std::uint64_t CurrentExchange();

}  // namespace communicator
