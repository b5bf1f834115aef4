#include "tasks/notifier/notifier.h"

#include "base/errors/check.h"
#include "base/logging/log.h"
#include "base/record/json.h"
#include "base/support/support.h"
#include "domain/corefiles/messages.h"
#include "domain/measurement/database.h"
#include "domain/photo/photo.h"
#include "tasks/core/files.h"
#include "tasks/core/filewait.h"
#include "tasks/hub/broadcast.h"
#include "tasks/hub/message.h"
#include "tasks/notifier/parcelsaver.h"
#include "tasks/scanner/scanner.h"

#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace apiserver::notifier {

namespace {

// What the loop remembers from one pass to the next.
struct NotifierState {
  const settings::TomlAppConfig& config;
  db::Pool& pool;
  scanner::Scanner& scanner;
  Counts& counts;
  ParcelSaver& saver;
  photo::PhotoFolder& photos;
  delivery::Courier& courier;
  std::chrono::milliseconds saveWait;
  std::chrono::milliseconds deliveryWait;
  photo::PhotoWait photoWait;
  std::string waitingEntry;                         // the spool entry of the parcel on the platform, until it is stored
  bool dataWasSent = false;                         // measured and sent since the platform was last empty
  hub::Message lastSentMeasure;                     // the message sent when that measurement was taken
  std::shared_ptr<delivery::Receipt> lastDelivery;  // its post to the ERP, none when not handed over
  int currentConnectionAttempts = 0;                // polls in a row that found no reading
};

// Hands the post of a stored measurement to the courier and waits briefly
// for its outcome, which the message then carries. Once only: the parcel's
// later messages repeat it without a post; a failed post goes again from
// the store.
std::shared_ptr<delivery::Receipt> deliver(NotifierState& st, const measurement::Measurement& stored,
                                           hub::Message& wsData) {
  auto receipt = st.courier.Hand(stored);
  if (!receipt) return receipt;
  if (auto d = receipt->WaitFor(st.deliveryWait)) wsData.IntegrationCompleted = delivery::Column(*d);
  return receipt;
}

// The message of a parcel measured while the database could not take it: kept
// on disk, told as measured and waiting to be stored.
hub::Message waitingMessage(const measurement::Measurement& m) {
  hub::Message wsData = hub::Measured(m);
  wsData.Photo.clear();  // filed, and shown, once stored
  wsData.Waiting = "storage";
  return wsData;
}

// Stores the measurement of a parcel that has none yet, or keeps it on disk
// until the database takes it; the message to send.
hub::Message storeMeasurement(NotifierState& st, const corefiles::ResponseMeasure& rm, const scanner::Scan& barcode) {
  measurement::Measurement m;
  std::string temppath;
  {
    // From the copy of the photo to its keeping: the measurement on demand
    // empties the temporary folder under the same lock, and spares kept photos.
    std::lock_guard folder(st.photos.TempMutex());
    m = corefiles::ReturnModelsMeasure(rm, st.config.Jsonfiler, st.config.Webserver, st.photoWait,
                                       st.counts.photosNotWhole);
    // The code taken with this reading: a code scanned since is the next parcel's.
    m.Barcode = barcode.code;
    // Not delivered until the ERP says so: a post that never comes to pass
    // (a stop, a crash) leaves the record for the background to post.
    m.IntegrationCompleted = "ERR";
    temppath = m.Photo;
    if (!temppath.empty()) st.photos.Keep(temppath);
  }
  auto saved = st.saver.Save(m, temppath, st.saveWait);
  if (!temppath.empty()) {
    // Filed with the record, or copied to the spool; a failed save's goes,
    // and the next reading copies the photo afresh.
    std::lock_guard folder(st.photos.TempMutex());
    st.photos.Release(temppath);
    if (!saved || !saved->stored) photo::RemoveTempPhoto(st.photos.Path(), temppath);
  }
  // The code goes with this parcel, stored, kept or failed: the next reading
  // may be of another parcel, put on without the platform ever reading empty.
  st.scanner.Clear(barcode.number);
  if (!saved) {
    errors::CheckError(saved, errors::kUnableToUnmarshalItem);
    return hub::Told("server_error", "backend_fail");
  }
  st.dataWasSent = true;
  if (!saved->stored) {
    logging::Warning("WS: Measurement waits for the database:", saved->waiting);
    st.waitingEntry = saved->waiting;
    st.lastDelivery.reset();
    st.lastSentMeasure = waitingMessage(m);
    return st.lastSentMeasure;
  }
  st.counts.stored.Add();
  hub::Message wsData = hub::Measured(*saved->stored);
  st.lastDelivery = deliver(st, *saved->stored, wsData);
  st.lastSentMeasure = wsData;
  return wsData;
}

// The message for a parcel of the spool, now stored.
hub::Message waitedSave(NotifierState& st, ParcelSaver::Done& done) {
  st.counts.stored.Add();
  hub::Message wsData = hub::Measured(done.stored);
  if (done.delivery)
    if (auto d = done.delivery->WaitFor(st.deliveryWait)) wsData.IntegrationCompleted = delivery::Column(*d);
  if (done.entry == st.waitingEntry) {
    // Still on the platform: its repeats tell the stored measurement from now on.
    st.waitingEntry.clear();
    st.lastDelivery = std::move(done.delivery);
    st.lastSentMeasure = wsData;
  }
  return wsData;
}

// The message for one reading, by the first rule that applies.
hub::Message decide(NotifierState& st, const std::string& content) {
  corefiles::ResponseMeasure rm;
  logging::Println("WS: Got message from core: ", content);
  auto decoded = corefiles::Decode(content, rm);
  if (!decoded) {
    errors::CheckError(decoded, errors::kUnableToUnmarshalItem);
    return hub::Told("server_error", "backend_fail");
  }
  if (rm.SERVER_ERROR_NO_LIDAR) {
    return hub::Told("server_error", "no_lidar");
  }
  if (rm.SERVER_ERROR_NO_SCALES) {
    return hub::Told("server_error", "no_scales");
  }
  if (!st.scanner.Connected()) {
    return hub::Told("server_error", "no_scanner");
  }
  if (rm.MEASURE_ERROR_EMPTY_W) {
    st.dataWasSent = false;
    // A parcel still waiting is reported when it is stored, gone or not.
    st.waitingEntry.clear();
    return hub::Told("idle");
  }
  if (st.dataWasSent) {
    // Measured, waiting to be stored: told so again.
    if (!st.waitingEntry.empty()) return st.lastSentMeasure;
    std::uint64_t last = measurement::GetLastMeasureId(st.pool);
    logging::Println("WS: Last measure id: ", last, "; current measure id:", st.lastSentMeasure.ID);
    if (last == st.lastSentMeasure.ID) {
      // The outcome of a post that outlasted the first message.
      if (st.lastDelivery && st.lastSentMeasure.IntegrationCompleted.empty())
        if (auto d = st.lastDelivery->WaitFor(std::chrono::milliseconds::zero()))
          st.lastSentMeasure.IntegrationCompleted = delivery::Column(*d);
      return st.lastSentMeasure;
    }
    return hub::Told("idle");
  }
  // The code is this parcel's from the moment its reading is taken.
  scanner::Scan barcode = st.scanner.Barcode();
  if (barcode.code.empty()) {
    return hub::Told("measure_error", "barcode");
  }
  if (rm.MEASURE_ERROR_HANDS_DETECTED) {
    return hub::Told("measure_error", "hand");
  }
  if (rm.MEASURE_ERROR_EMPTY_X || rm.MEASURE_ERROR_EMPTY_Y || rm.MEASURE_ERROR_EMPTY_Z) {
    return hub::Told("idle");
  }
  return storeMeasurement(st, rm, barcode);
}

}  // namespace

void SetLights(lights::Lights& lights, std::string_view state) {
  if (state == "idle" || state == "measure") {
    lights::BlinkGreenLight(lights);
    return;
  }
  lights::BlinkRedLight(lights);
}

void Run(std::stop_token stop, const settings::Timings& timings, const settings::TomlAppConfig& config, db::Pool& pool,
         photo::PhotoFolder& photos, hub::Hub& hub, lights::Lights& lights, scanner::Scanner& scanner,
         delivery::Courier& courier, Counts& counts) {
  logging::Println("WS: Running new ws notifier");
  logging::Println("WS: Waiting for Core to start");
  if (!support::SleepFor(stop, timings.coreStartWait)) return;

  // What a stop, a crash or a power cut left waiting is stored from here on.
  ParcelSaver saver(pool, photos, config.Database.MeasurementHistorySize,
                    measurement::SpoolFolder(config.Database.DbFile), timings.saveRetryPause, courier);
  NotifierState st{.config = config,
                   .pool = pool,
                   .scanner = scanner,
                   .counts = counts,
                   .saver = saver,
                   .photos = photos,
                   .courier = courier,
                   .saveWait = timings.saveWait,
                   .deliveryWait = timings.deliveryWait,
                   .photoWait = {.attempts = timings.photoAttempts, .pause = timings.photoPause}};
  const std::string& readings = config.Jsonfiler.AutomeasureJsonFilePath;
  core::FileWait reading(readings);
  // One message out: to every front end, to the lights.
  auto send = [&](const hub::Message& wsData) {
    counts.messages.With({wsData.State, wsData.Error}).Add();
    std::string message = record::ToJson(wsData);
    logging::Println("WS: Send message to front: ", message);
    hub::Broadcast(hub, message);
    SetLights(lights, wsData.State);
    return support::SleepFor(stop, timings.messagePause);
  };
  while (!stop.stop_requested()) {
    for (ParcelSaver::Done& done : saver.TakeDone()) {
      if (!send(waitedSave(st, done))) return;
    }
    hub::Message wsData;
    std::optional<std::string> content = core::MeasureTrigger(readings, true, &reading, timings.halfWrittenWait);
    if (!content) {
      if (st.currentConnectionAttempts < timings.silentPollLimit) {
        reading.Wait(timings.pollPause, stop);
        ++st.currentConnectionAttempts;
        continue;
      }
      // The counter stays: this goes out on every pass until a reading comes.
      wsData = hub::Told("server_error", "backend_fail");
    } else {
      wsData = decide(st, *content);
      st.currentConnectionAttempts = 0;
    }
    if (!send(wsData)) return;
  }
}

}  // namespace apiserver::notifier
