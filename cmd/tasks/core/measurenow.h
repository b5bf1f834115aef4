#pragma once
// A measurement on demand: the core measures what lies on the platform now.

#include "base/errors/errors.h"
#include "base/metrics/registry.h"
#include "base/settings/settings.h"
#include "domain/measurement/measurement.h"
#include "domain/photo/folder.h"
#include "domain/photo/photo.h"
#include "tasks/core/exchange.h"
#include "tasks/scanner/scanner.h"

#include <string_view>

namespace apiserver::core {

// Clears the exchange files and the temporary photo folder, asks the core to
// measure and returns the unstored measurement with a temporary photo in web's
// StaticPhotoPath, its time in web's TimeFormat, and the current barcode.
// Its failure names the cause: "Mesure error" when the core gave no answer,
// errors::kNoBarcodeScanned when the scanner is in use and has no code,
// errors::kCoreRefusedMeasure when the answer holds no complete measurement,
// errors::kMeasureNotSaved when its photo could not be copied. A core photo that is
// not whole once photoWait is spent is left out (corefiles::ReturnModelsMeasure)
// and counted in photosNotWhole: the measurement comes without a photo.
errors::Result<measurement::Measurement> MeasureNow(core::Exchange& core, scanner::Scanner& scanner,
                                                    photo::PhotoFolder& photos, const settings::WebserverGroup& web,
                                                    const photo::PhotoWait& photoWait,
                                                    metrics::Counter& photosNotWhole);

// Removes the request, response and photo files of the exchange and empties
// the temporary folder of photos but for the photos it keeps. The caller
// holds the exchange lock and the photo folder's TempMutex().
void ClearExchangeFiles(const settings::JsonfilerGroup& files, const photo::PhotoFolder& photos);

}  // namespace apiserver::core
