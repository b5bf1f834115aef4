#pragma once
// The settings file, read once at start. main hands what it read to the
// Station, which keeps it unchanged; each routine is given the values it reads
// as arguments, so a test passes its own without touching anyone else's.

#include "base/errors/errors.h"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace apiserver::settings {

struct AppGroup {
  bool Debug = false;
  std::string NetplanConfigFile;
};

struct DatabaseGroup {
  std::string DbFile;
  std::int64_t MeasurementHistorySize = 0;
};

struct JsonfilerGroup {
  std::string RequestJsonFilePath;
  std::string ResponseJsonFilePath;
  std::string AutomeasureJsonFilePath;
  std::string PhotoPath;
};

struct BarcodeScannerGroup {
  std::string Device;
};

struct WebserverGroup {
  std::int64_t Port = 0;
  std::int64_t TempPhotoName = 0;
  std::string StaticPhotoPath;
  std::string TimeFormat;
  // Empty: no PIN. Otherwise every request that acts needs it, in the
  // X-Station-Pin header or through a session opened with it.
  std::string StationPin;
  // Host names the station answers to beyond its IP addresses, "localhost",
  // its system name and that name with ".local".
  std::vector<std::string> AllowedHosts;
};

struct OneSIntegrationGroup {
  std::string MeasurementEndpoint1C;
  std::string User1C;
  std::string Pass1C;
  std::string BasicAuth;
  std::string DevName;
  std::int64_t ReplyTimeout = 30;  // seconds to wait for the ERP's reply
};

// Paths of the system that tests and the demo point into a temp folder.
struct SystemGroup {
  std::string InitScriptPath = "/opt/vuduzedoreziz/initscript.sh";
  std::string NetworkInterfacesFile = "/etc/network/interfaces";
  std::string NmcliPath = "/usr/bin/nmcli";
  std::string CsvExportPath = "/tmp/mesure.csv";
  std::string UinputPath = "/dev/uinput";
  std::string DefaultWifiPass;  // the shipped settings file holds the installed pass phrase
};

struct UpdateGroup {
  std::string UpdateServerURL;  // empty: updates refused
  std::string UpdatePublicKey;  // Ed25519, 64 hex digits; empty: updates refused
};

struct TomlAppConfig {
  AppGroup App;
  DatabaseGroup Database;
  JsonfilerGroup Jsonfiler;
  BarcodeScannerGroup BarcodeScanner;
  WebserverGroup Webserver;
  OneSIntegrationGroup OneSIntegration;
  SystemGroup System;
  UpdateGroup Update;
};

// The file at path; keys it lacks keep the defaults above. A file that cannot
// be read, is not TOML or holds a value of the wrong kind is an error whose
// text names the file, and the key and its line where there is one.
std::expected<TomlAppConfig, errors::Error> ReadAppConfig(const std::string& path);

// Reads the system network templates at path only to log, under "Unable to
// read file ", a file that is missing or damaged: nothing uses them.
void CheckSystemSettings(const std::string& path);

// Reads configs/appconfig.toml and then checks configs/systemsettings.toml,
// relative to the working directory. An error of the first is returned (the
// station cannot run on settings it did not read); the second stops nothing.
std::expected<TomlAppConfig, errors::Error> Load();

}  // namespace apiserver::settings
