/*
 * Takes one measurement on request. It clears what earlier exchanges left behind, sends the
 * command, decodes the answer, joins it with the scanned barcode and returns the result without
 * storing it. The exchange lock is held from the clearing until the answer is in, so no other
 * exchange can lose its files or put new ones in between. The photo-folder lock is taken inside it
 * and covers the clearing alone.
 */
#include "algorythm/mesure.h"

#include "algorythm/communicator/communicator.h"
#include "errorsCheck/check.h"
#include "logging/log.h"
#include "models/jsonmodels/jsonmodels.h"
#include "models/mesure/photo.h"
#include "models/support/text.h"
#include "peripherial/scanner.h"

#include <dirent.h>

#include <cerrno>
#include <cstdio>

namespace algorythm {

namespace {

const errorsCheck::Error kMesureError{"Mesure error"};

// A failure is logged and goes no further, so one file that is missing or cannot be removed does
// not stop the rest from being cleared.
void removeLogged(const std::string& path) {
  if (std::remove(path.c_str()) == 0) return;
  errorsCheck::Error e{"remove " + path + ": " + support::ErrnoText(errno)};
  errorsCheck::CheckError(&e, errorsCheck::kUnableToRemoveFile);
}

}  // namespace

void clearData(const settings::JsonfilerGroup& files, std::string_view photoFolder) {
  removeLogged(files.RequestJsonFilePath);
  removeLogged(files.ResponseJsonFilePath);
  removeLogged(files.PhotoPath);

  std::string folder = photo::TempFolder(photoFolder);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    errorsCheck::Error e{"open " + folder + ": " + support::ErrnoText(errno)};
    errorsCheck::CheckError(&e, errorsCheck::kUnableToReadFile);
    return;
  }
  while (dirent* entry = ::readdir(dir)) {
    // The view points into the directory entry, which the next readdir may overwrite, so it is
    // used only within this turn of the loop.
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = folder + "/" + std::string(name);
    // The notifier's parcel still waiting for the database.
    if (photo::IsKeptTempPhoto(path)) continue;
    logging::Println(name);
    removeLogged(path);
  }
  ::closedir(dir);
}

errorsCheck::Result<mesure::Mesure> GetMesureDataFromAlgorythm(communicator::Exchange& core,
                                                               peripherial::Scanner& scanner,
                                                               const settings::WebserverGroup& web,
                                                               const photo::PhotoWait& photoWait,
                                                               metrics::Counter& photosNotWhole) {
  std::string answer;
  {
    // Clearing removes the files another exchange would be using, and copies
    // the notifier has yet to file.
    auto exchange = core.Lock();
    {
      // Released before the command is sent, so filing photos elsewhere need not wait for the core
      // to answer.
      std::lock_guard folder(photo::FolderMutex());
      clearData(core.Files(), web.StaticPhotoPath);
    }
    jsonmodels::Request request{.COMMAND = "MEASURE"};
    answer = core.Communicate(record::ToJson(request), exchange);
  }
  if (answer.empty()) return std::unexpected(kMesureError);

  jsonmodels::ResponseMesure reading;
  if (auto decoded = jsonmodels::Decode(answer, reading); !decoded) {
    errorsCheck::CheckError(decoded, errorsCheck::kUnableToMarshalItem);
    // Drops whatever a failed decoding had already filled in.
    reading = {};
  }
  logging::Println("response:", answer);

  // The code belongs to this measurement from here: one scanned while it is
  // taken is the next parcel's.
  peripherial::Scan barcode = scanner.Barcode();
  // Without a barcode the measurement is refused, even when the core has answered.
  if (barcode.code.empty()) return std::unexpected(kMesureError);

  mesure::Mesure m = jsonmodels::ReturnModelsMesure(reading, core.Files(), web, photoWait, photosNotWhole);
  // One zero is enough to refuse: a box of 300 x 200 x 0 is as incomplete as one without weight.
  if (m.Height == 0 || m.Weight == 0 || m.Widht == 0 || m.Long == 0) return std::unexpected(kMesureError);
  m.Barcode = barcode.code;
  // Reached only with a complete measurement; the failures above return without clearing the scan,
  // which stays for another try.
  scanner.Clear(barcode.number);
  return m;
}

}  // namespace algorythm
