#include "tasks/core/measurenow.h"

#include "base/errors/check.h"
#include "base/logging/log.h"
#include "base/support/text.h"
#include "domain/corefiles/messages.h"
#include "domain/photo/photo.h"
#include "tasks/core/exchange.h"
#include "tasks/scanner/scanner.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace apiserver::core {

namespace {

// The core gave no answer within the exchange's time.
const errors::Error kMeasureError{"Mesure error"};

void removeLogged(const std::string& path) {
  if (std::remove(path.c_str()) == 0) return;
  errors::Error e{"remove " + path + ": " + support::ErrnoText(errno)};
  errors::CheckError(&e, errors::kUnableToRemoveFile);
}

}  // namespace

void ClearExchangeFiles(const settings::JsonfilerGroup& files, const photo::PhotoFolder& photos) {
  removeLogged(files.RequestJsonFilePath);
  removeLogged(files.ResponseJsonFilePath);
  removeLogged(files.PhotoPath);

  std::string folder = photo::TempFolder(photos.Path());
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    errors::Error e{"open " + folder + ": " + support::ErrnoText(errno)};
    errors::CheckError(&e, errors::kUnableToReadFile);
    return;
  }
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = folder + "/" + std::string(name);
    // The notifier's parcel still waiting for the database.
    if (photos.IsKept(path)) continue;
    logging::Println(name);
    removeLogged(path);
  }
  ::closedir(dir);
}

errors::Result<measurement::Measurement> MeasureNow(core::Exchange& core, scanner::Scanner& scanner,
                                                    photo::PhotoFolder& photos, const settings::WebserverGroup& web,
                                                    const photo::PhotoWait& photoWait,
                                                    metrics::Counter& photosNotWhole) {
  std::string answer;
  {
    // Clearing removes the files another exchange would be using, and copies
    // the notifier has yet to file.
    auto exchange = core.Lock();
    {
      std::lock_guard folder(photos.TempMutex());
      ClearExchangeFiles(core.Files(), photos);
    }
    corefiles::Request request{.COMMAND = "MEASURE"};
    answer = core.Communicate(record::ToJson(request), exchange);
  }
  if (answer.empty()) return std::unexpected(kMeasureError);

  corefiles::ResponseMeasure reading;
  if (auto decoded = corefiles::Decode(answer, reading); !decoded) {
    errors::CheckError(decoded, errors::kUnableToMarshalItem);
    reading = {};
  }
  logging::Println("response:", answer);

  // The code belongs to this measurement from here: one scanned while it is
  // taken is the next parcel's.
  scanner::Scan barcode = scanner.Barcode();
  if (barcode.code.empty()) return std::unexpected(errors::kNoBarcodeScanned.Err());

  measurement::Measurement m = corefiles::ReturnModelsMeasure(reading, core.Files(), web, photoWait, photosNotWhole);
  // An answer that does not decode counts as one without figures.
  if (m.Height == 0 || m.Weight == 0 || m.Width == 0 || m.Long == 0)
    return std::unexpected(errors::kCoreRefusedMeasure.Err());
  // The copy the disk could not take is gone: a photo named but missing would
  // only fail the save that follows, later and less clearly.
  if (!m.Photo.empty() && ::access(m.Photo.c_str(), F_OK) != 0) return std::unexpected(errors::kMeasureNotSaved.Err());
  m.Barcode = barcode.code;
  scanner.Clear(barcode.number);
  return m;
}

}  // namespace apiserver::core
