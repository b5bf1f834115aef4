/*
 * Turns a measurement into the live "measure" message by copying its values.
 */
#include "tasks/hub/message.h"

namespace apiserver::hub {

// RepeatTime is left empty when RepeatOf is 0. Waiting and IntegrationCompleted also start empty,
// for the notifier to fill as the parcel is kept or delivered.
Message Measured(const measurement::Measurement& m) {
  return Message{.State = "measure",
                 .ID = m.ID,
                 .Barcode = m.Barcode,
                 .MeasureTime = m.MeasureTime,
                 .Weight = m.Weight,
                 .Long = m.Long,
                 .Height = m.Height,
                 .Width = m.Width,
                 .Photo = m.Photo,
                 .VolumetricWeight = m.VolumetricWeight,
                 .BillableWeight = m.BillableWeight,
                 .RepeatOf = m.RepeatOf,
                 .RepeatTime = m.RepeatOf != 0 ? m.RepeatTime : std::string()};
}

}  // namespace apiserver::hub
