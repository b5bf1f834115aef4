#pragma once
// The station's health document (/api/status), and the task that pushes it
// to the front ends on /ws/status whenever a sink's state or counts change.

#include "tasks/parts/parts.h"

#include <stop_token>
#include <string>

namespace apiserver::api {

// The document of GET /api/status as it stands now.
std::string StatusDocument(parts::Parts& station);

// Broadcasts the document to station.statusHub when the delivery state in it
// changes: looked at about once a second, and at once after a try's outcome
// changes a sink's state. Runs until stop.
void WatchStatus(std::stop_token stop, parts::Parts& station);

}  // namespace apiserver::api
