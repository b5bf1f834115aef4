#pragma once
// A measurement on demand: the core measures what lies on the platform now.

#include "algorythm/communicator/communicator.h"
#include "errorsCheck/errors.h"
#include "models/mesure/mesure.h"
#include "peripherial/scanner.h"

namespace algorythm {

// Clears the exchange files and the temporary photo folder, asks the core to
// measure and returns the unstored measurement with a temporary photo and the
// current barcode; "Mesure error" when there is no complete measurement.
errorsCheck::Result<mesure::Mesure> GetMesureDataFromAlgorythm(communicator::Exchange& core,
                                                               peripherial::Scanner& scanner);

// Removes the request, response and photo files and empties the temporary
// photo folder. The caller holds the exchange lock and the photo-folder lock.
void clearData();

}  // namespace algorythm
