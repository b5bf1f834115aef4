#pragma once
// A measurement on demand: the core measures what lies on the platform now.

#include "algorythm/communicator/communicator.h"
#include "errorsCheck/errors.h"
#include "metrics/registry.h"
#include "models/mesure/mesure.h"
#include "models/mesure/photo.h"
#include "peripherial/scanner.h"
#include "settings/settings.h"

#include <string_view>

namespace algorythm {

// Clears the exchange files and the temporary photo folder, asks the core to
// measure and returns the unstored measurement with a temporary photo in web's
// StaticPhotoPath, its time in web's TimeFormat, and the current barcode;
// "Mesure error" when there is no complete measurement. A core photo that is
// not whole once photoWait is spent is left out (jsonmodels::ReturnModelsMesure)
// and counted in photosNotWhole: the measurement comes without a photo.
errorsCheck::Result<mesure::Mesure> GetMesureDataFromAlgorythm(communicator::Exchange& core,
                                                               peripherial::Scanner& scanner,
                                                               const settings::WebserverGroup& web,
                                                               const photo::PhotoWait& photoWait,
                                                               metrics::Counter& photosNotWhole);

// Removes the request, response and photo files of the exchange and empties
// the temporary folder of photoFolder. The caller holds the exchange lock and
// the photo-folder lock.
void clearData(const settings::JsonfilerGroup& files, std::string_view photoFolder);

}  // namespace algorythm
