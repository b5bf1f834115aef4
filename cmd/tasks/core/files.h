#pragma once
// The exchange files shared with the measuring core: writing a request,
// waiting for the answer, taking an unprompted reading.
//
// Thread-safety: JsonRequest and JsonResponse are serialised by the exchange
// lock of communicator; MeasureTrigger is the notifier's alone.

#include "base/errors/errors.h"
#include "base/settings/timings.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace apiserver::core {

class FileWait;

// Writes the request to ".temp" beside target, then renames it over target, so
// the core never sees half a request.
void JsonRequest(const std::string& target, std::string_view request);

// The whole content of the file at path once it can be read, or "file reading
// timeout" after the last of the timings' response attempts. The file stays.
// Wakes at once when the file is written, within the same deadline. Content
// that is not JSON is read again once the file is closed after writing (the
// core may be writing it in place), waited for up to the timings'
// halfWrittenWait within the same deadline.
errors::Result<std::string> JsonResponse(const std::string& path, const settings::Timings& timings);

// The automeasure file at path read once, without waiting: none when it
// cannot be read, else its content (empty for an empty file), the file removed
// when removeFile. With finished (a watch of the file), content that is not
// JSON is read again once the file is closed after writing, waited for up to
// halfWritten; the file is removed only after the last read.
std::optional<std::string> MeasureTrigger(const std::string& path, bool removeFile, FileWait* finished = nullptr,
                                          std::chrono::milliseconds halfWritten = {});

}  // namespace apiserver::core
