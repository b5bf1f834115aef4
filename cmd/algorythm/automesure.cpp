#include "algorythm/automesure.h"

#include "algorythm/sendmessage.h"
#include "algorythm/tool/filewait.h"
#include "algorythm/tool/tool.h"
#include "errorsCheck/check.h"
#include "hardware/lights.h"
#include "logging/log.h"
#include "models/integration/senddata.h"
#include "models/jsonmodels/jsonmodels.h"
#include "models/mesure/database.h"
#include "models/mesure/photo.h"
#include "models/record/json.h"
#include "models/support/support.h"
#include "peripherial/scanner.h"
#include "settings/settings.h"

#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace algorythm {

namespace {

constexpr errorsCheck::DictionaryErr kUnableToUnmarshalItem{"Unable to unmarshal item"};

// What the loop remembers from one pass to the next.
struct NotifierState {
  peripherial::Scanner& scanner;
  bool dataWasSent = false;           // stored and sent since the platform was last empty
  mesure::Mesure lastSentMeasure;     // the message sent when that measurement was stored
  int currentConnectionAttempts = 0;  // polls in a row that found no reading
  std::string unstoredBarcode;        // held for the parcel on the platform whose save failed
};

void setState(mesure::Mesure& m, std::string_view state, std::string_view error = {}) {
  m.State = state;
  m.Error = error;
}

// Stores the measurement of a parcel that has none yet; the message to send.
mesure::Mesure storeMeasurement(NotifierState& st, const jsonmodels::ResponseMesure& rm, const std::string& barcode) {
  mesure::Mesure wsData;
  errorsCheck::Result<mesure::Mesure> saved;
  {
    // From the copy of the photo to its filing: the measurement on demand
    // empties the temporary folder under the same lock.
    std::lock_guard folder(photo::FolderMutex());
    mesure::Mesure m = jsonmodels::ReturnModelsMesure(rm);
    // The code checked at the start of this pass: a clearing in between must
    // not leave the record without the code that allowed it.
    m.Barcode = barcode;
    std::string temppath = m.Photo;
    saved = mesure::SaveToDatabase(m, temppath);
    // The next reading copies the photo afresh.
    if (!saved) photo::RemoveTempPhoto(temppath);
  }
  if (!saved) {
    // The barcode stays held for this parcel, so the next reading tries again;
    // it goes with the parcel when the platform is emptied.
    errorsCheck::CheckError(saved, kUnableToUnmarshalItem);
    st.unstoredBarcode = barcode;
    setState(wsData, "server_error", "backend_fail");
    return wsData;
  }
  st.unstoredBarcode.clear();
  st.scanner.Clear();
  setState(wsData, "measure");
  wsData.Barcode = saved->Barcode;
  wsData.ID = saved->ID;
  wsData.Long = saved->Long;
  wsData.Height = saved->Height;
  wsData.Widht = saved->Widht;
  wsData.Photo = saved->Photo;
  wsData.MesureTime = saved->MesureTime;
  wsData.Weight = saved->Weight;
  st.lastSentMeasure = wsData;
  st.dataWasSent = true;
  return wsData;
}

// The message for one reading, by the first rule that applies.
mesure::Mesure decide(NotifierState& st, const std::string& content) {
  mesure::Mesure wsData;
  jsonmodels::ResponseMesure rm;
  logging::Println("WS: Got message from core: ", content);
  auto decoded = jsonmodels::Decode(content, rm);
  if (!decoded) {
    errorsCheck::CheckError(decoded, kUnableToUnmarshalItem);
    setState(wsData, "server_error", "backend_fail");
    return wsData;
  }
  if (rm.SERVER_ERROR_NO_LIDAR) {
    setState(wsData, "server_error", "no_lidar");
    return wsData;
  }
  if (rm.SERVER_ERROR_NO_SCALES) {
    setState(wsData, "server_error", "no_scales");
    return wsData;
  }
  if (!st.scanner.Connected()) {
    setState(wsData, "server_error", "no_scanner");
    return wsData;
  }
  if (rm.MEASURE_ERROR_EMPTY_W) {
    // The parcel that could not be stored is gone: its code must not pass to
    // the next one, which may come unscanned.
    if (!st.unstoredBarcode.empty()) st.scanner.ClearIf(st.unstoredBarcode);
    st.unstoredBarcode.clear();
    st.dataWasSent = false;
    setState(wsData, "idle");
    return wsData;
  }
  if (st.dataWasSent) {
    std::uint64_t last = mesure::GetLastMesureId();
    logging::Println("WS: Last measure id: ", last, "; current measure id:", st.lastSentMeasure.ID);
    if (last == st.lastSentMeasure.ID) return st.lastSentMeasure;
    setState(wsData, "idle");
    return wsData;
  }
  std::string barcode = st.scanner.Barcode();
  if (barcode.empty()) {
    setState(wsData, "measure_error", "barcode");
    return wsData;
  }
  if (rm.MEASURE_ERROR_HANDS_DETECTED) {
    setState(wsData, "measure_error", "hand");
    return wsData;
  }
  if (rm.MEASURE_ERROR_EMPTY_X || rm.MEASURE_ERROR_EMPTY_Y || rm.MEASURE_ERROR_EMPTY_Z) {
    setState(wsData, "idle");
    return wsData;
  }
  return storeMeasurement(st, rm, barcode);
}

}  // namespace

void lightningBoxNotifier(std::string_view state) {
  if (state == "idle" || state == "measure") {
    hardware::BlinkGreenLight();
    return;
  }
  hardware::BlinkRedLight();
}

void NotifierNew(std::stop_token stop, const settings::Timings& timings, WebSocketClients& hub,
                 peripherial::Scanner& scanner) {
  logging::Println("WS: Running new ws notifier");
  logging::Println("WS: Waiting for Core to start");
  if (!support::SleepFor(stop, timings.coreStartWait)) return;

  NotifierState st{.scanner = scanner};
  tool::FileWait reading(settings::AppConfig.Jsonfiler.AutomesureJsonFilePath);
  while (!stop.stop_requested()) {
    mesure::Mesure wsData;
    std::optional<std::string> content = tool::MesureTrigger(true, &reading, timings.halfWrittenWait);
    if (!content) {
      if (st.currentConnectionAttempts < timings.silentPollLimit) {
        reading.Wait(timings.pollPause, stop);
        ++st.currentConnectionAttempts;
        continue;
      }
      // The counter stays: this goes out on every pass until a reading comes.
      setState(wsData, "server_error", "backend_fail");
    } else {
      wsData = decide(st, *content);
      st.currentConnectionAttempts = 0;
    }

    integration::SendData(wsData);
    std::string message = record::ToJson(wsData);
    logging::Println("WS: Send message to front: ", message);
    sendMessageToFront(hub, message);
    lightningBoxNotifier(wsData.State);
    if (!support::SleepFor(stop, timings.messagePause)) return;
  }
}

}  // namespace algorythm
