#pragma once
// The exchange files shared with the measuring core: writing a request,
// waiting for the answer, taking an unprompted reading.
//
// Thread-safety: JsonRequest and JsonResponse are serialised by the exchange
// lock of communicator; MesureTrigger is the notifier's alone.

#include "errorsCheck/errors.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tool {

using namespace std::chrono_literals;

// The answer's attempts: 29, 100 ms apart, so the last one falls at about 2.8 s
// and the wait ends at about 2.9 s.
inline constexpr int kResponseAttempts = 29;
inline constexpr auto kResponsePause = 100ms;

// Writes the request to ".temp" beside the request file, then renames it over
// the request file, so the core never sees half a request.
void JsonRequest(std::string_view request);

// The whole content of the file at path once it can be read, or "file reading
// timeout" after the last attempt. The file stays. Wakes at once when the file
// is written, within the same deadline.
errorsCheck::Result<std::string> JsonResponse(const std::string& path);

// The automeasure file read once, without waiting: none when it cannot be read,
// else its content (empty for an empty file), the file removed when removeFile.
std::optional<std::string> MesureTrigger(bool removeFile);

}  // namespace tool
