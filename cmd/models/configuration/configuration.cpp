/*
 * Builds the starting configuration from fixed choices and the current time, formatted with the
 * TimeFormat in force at the call.
 */
#include "models/configuration/configuration.h"

#include "settings/settings.h"
#include "settings/timeformat.h"

namespace configuration {

Configuration ReturnDefaultConfigurationSettings() {
  return Configuration{
      .SystemLanguage = "en",
      .UseBarcodeScanner = true,
      .CurrentTime = settings::FormatNow(settings::AppConfig.Webserver.TimeFormat),
  };
}

}  // namespace configuration
