/*
 * Supplies one fixed set of calibration values, the same on every call. The initialisers are
 * designated, so they must stay in the struct's declaration order.
 */
#include "models/calibration/calibration.h"

namespace calibration {

Calibration ReturnDefaultCalibrationSettings() {
  return Calibration{
      .VISUAL_PRESET = 5,
      .DIGITAL_GAIN = 2,
      .MIN_DEPTH = 29,
      .MAX_DEPTH = 100000,
      .MIN_AREA = 15000,
      .MAX_AREA = 20000000,
      .FOW_WIDTH = 7000,
      .FOW_HEIGHT = 5500,
      .REGION_WIDTH = 58000,
      .REGION_HEIGHT = 47000,
      .REGION_OFFSET_X = 58000,
      .REGION_OFFSET_Y = 47000,
      .PIC_UNITS = true,
  };
}

}  // namespace calibration
