#pragma once
// Every wait the station's rules fix, in one place. The program runs the
// values as they stand here; nothing in the settings files changes them. Tests
// that run the tasks in-process give their own, small values, so a rule that
// takes half a minute at the station is checked in a few milliseconds.

#include <chrono>

namespace apiserver::settings {

using namespace std::chrono_literals;

struct Timings {
  // The answer to a command: looked for 29 times, 100 ms apart, so the last
  // look falls at about 2.8 s and the wait ends at about 2.9 s.
  int responseAttempts = 29;
  std::chrono::milliseconds responsePause = 100ms;

  // The core's watchdog after each exchange: 14 looks, 1 s apart, for the
  // answer to take away; none found, the core is restarted.
  int watchdogAttempts = 14;
  std::chrono::milliseconds watchdogPause = 1s;

  // The notifier: time given to the core to start, the wait of one poll that
  // finds no reading, the polls without a reading before the core counts as
  // gone ("backend_fail"), and the pause after each message sent.
  std::chrono::milliseconds coreStartWait = 10s;
  std::chrono::milliseconds pollPause = 100ms;
  int silentPollLimit = 250;
  std::chrono::milliseconds messagePause = 100ms;
  // How long the notifier waits for a measurement's save before it goes on
  // with the readings and reports the save once it lands (a database locked by
  // another process holds a save for its whole busy wait), and the pause before
  // such a save is tried again.
  std::chrono::milliseconds saveWait = 500ms;
  std::chrono::milliseconds saveRetryPause = 100ms;

  // Deliveries to the ERP. The notifier waits this long for the post of a new
  // measurement, so its message carries the outcome when the ERP answers at
  // once; a later outcome is only stored.
  std::chrono::milliseconds deliveryWait = 300ms;
  // Stored measurements the ERP has not taken are posted again after a pause:
  // the first after a post that got no answer, doubled after each further one
  // up to the last; any post the ERP takes brings it back to the first. A
  // record the ERP refused waits its own pause, grown the same way.
  std::chrono::milliseconds redeliveryFirst = 30s;
  std::chrono::milliseconds redeliveryMax = 1h;
  // An outcome the ERP gave that the database did not take (locked, full) is
  // kept and stored again this far apart until it is; the record is not
  // posted again meanwhile.
  std::chrono::milliseconds deliveryStorePause = 1s;

  // The core writes its photo in place: one that is not a whole PNG yet is
  // read again this many times in all, this far apart, before the
  // measurement goes on without it.
  int photoAttempts = 5;
  std::chrono::milliseconds photoPause = 50ms;

  // A reading or an answer that does not parse may still be being written in
  // place: it is read again once the core closes it, waited for this long.
  std::chrono::milliseconds halfWrittenWait = 1s;

  // A power-off gives the core this long to stop before the machine goes down.
  std::chrono::milliseconds coreStopTime = 5s;

  // After an update's files are placed, the pause before the update service
  // takes over.
  std::chrono::milliseconds handOverWait = 3s;
};

}  // namespace apiserver::settings
