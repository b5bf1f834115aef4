/*
 * Turns the two TOML files under configs into C++ values, or into an error that says where the
 * file went wrong. Each reader builds a list of Table and Key rows whose targets point into a
 * local struct, and decode parses the file and walks those rows, so the rows and not the file
 * decide what is read. lookup finds a node by name, and fill checks its type before writing
 * through the pointer. Load runs both readers in order: an error from the application settings
 * ends it at once, while one from the network templates goes to CheckError.
 */
#include "base/settings/settings.h"

#include "base/errors/check.h"
#include "base/support/text.h"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <variant>
#include <vector>

namespace apiserver::settings {

namespace {

using Target = std::variant<std::string*, bool*, std::int64_t*, std::vector<std::string>*>;
// One setting: its name in the file and where its value goes. The pointer's type selects the TOML
// type that fill accepts, so a member of a type outside Target does not compile. The pointer is
// not owned; the struct behind it must outlive the decode call.
struct Key {
  std::string_view name;
  Target target;
};
struct Table {
  std::string_view name;
  std::vector<Key> keys;
};

// The exact name, else the first name equal without regard to case.
const toml::node* lookup(const toml::table& t, std::string_view name) {
  // An exact match comes first, so when a file holds both "Debug" and "debug", the row "Debug"
  // takes the former. Only without one does the slower scan run, which lets "debug" alone serve as
  // well.
  if (const toml::node* n = t.get(name)) return n;
  for (const auto& [k, v] : t)
    if (support::EqualFold(k.str(), name)) return &v;
  return nullptr;
}

std::string_view typeOf(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::string:
      return "string";
    case toml::node_type::integer:
      return "integer";
    case toml::node_type::floating_point:
      return "float";
    case toml::node_type::boolean:
      return "bool";
    case toml::node_type::table:
      return "table";
    case toml::node_type::array:
      return "array";
    // Date, time and date-time nodes share this name, since no setting takes any of them.
    default:
      return "datetime";
  }
}

// Where a value stands, as the operator looks for it: file and line.
std::string placeOf(const std::string& path, const toml::node& n) {
  const toml::source_region& at = n.source();
  // Lines count from 1 in a parsed document; 0 means the node carries no position, so the path
  // stands alone.
  if (at.begin.line == 0) return path;
  return fmt::format("{}: line {}", path, at.begin.line);
}

// Writes one node through the key's pointer, or returns the mismatch and leaves the target as it
// was. Nothing is converted: the text "8080" is refused for an integer target, and so is the float
// 30.0.
std::optional<errors::Error> fill(const Key& key, const toml::node& n, std::string_view table,
                                  const std::string& path) {
  auto mismatch = [&](std::string_view want) {
    return errors::Error{
        fmt::format("toml: {}: key \"{}.{}\": incompatible types: TOML value has type {}; destination has type {}",
                    placeOf(path, n), table, key.name, typeOf(n), want)};
  };
  // The lambda is compiled once for each pointer type in Target, and the constexpr branches keep
  // only the code that fits. The last branch serves std::int64_t, so a type added to Target needs
  // a branch of its own before it.
  return std::visit(
      [&](auto* p) -> std::optional<errors::Error> {
        using V = std::remove_pointer_t<decltype(p)>;
        if constexpr (std::is_same_v<V, std::string>) {
          if (!n.is_string()) return mismatch("string");
          *p = n.as_string()->get();
        } else if constexpr (std::is_same_v<V, std::vector<std::string>>) {
          const toml::array* list = n.as_array();
          if (list == nullptr) return mismatch("[]string");
          // Collected apart and moved in at the end, so a list such as ["a", 5] fails at its
          // second item without leaving half a list in the target. An empty array gives an empty
          // list.
          std::vector<std::string> out;
          for (const toml::node& item : *list) {
            if (!item.is_string()) return mismatch("[]string");
            out.push_back(item.as_string()->get());
          }
          *p = std::move(out);
        } else if constexpr (std::is_same_v<V, bool>) {
          if (!n.is_boolean()) return mismatch("bool");
          *p = n.as_boolean()->get();
        } else {
          if (!n.is_integer()) return mismatch("integer");
          *p = n.as_integer()->get();
        }
        return std::nullopt;
      },
      key.target);
}

// Reads path and fills the tables; stops at the first value of the wrong kind.
std::optional<errors::Error> decode(const std::string& path, const std::vector<Table>& tables) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // errno is read straight after the failed open, before another call can change it.
    return errors::Error{fmt::format("open {}: {}", path, support::ErrnoText(errno))};
  }
  std::stringstream text;
  text << in.rdbuf();
  toml::table doc;
  try {
    // A syntax error anywhere in the document stops here, before a single target is written. An
    // empty file is valid TOML and yields an empty table, so every target keeps its default.
    doc = toml::parse(text.str(), path);
  } catch (const toml::parse_error& e) {
    const auto& at = e.source().begin;
    return errors::Error{fmt::format("toml: {}: line {}, column {}: {}", path, at.line, at.column, e.description())};
  }
  // Driven by the rows: a group or key missing from the file is passed over and keeps its default,
  // and one that the file has but no row names is ignored. Values written before a later mismatch
  // stay written, so a caller has to drop its struct on error.
  for (const Table& t : tables) {
    const toml::node* group = lookup(doc, t.name);
    if (group == nullptr) continue;
    const toml::table* tt = group->as_table();
    // A scalar such as webserver = 5 ends up here, and so does [[webserver]], which TOML reads as
    // an array of tables.
    if (tt == nullptr)
      return errors::Error{
          fmt::format("toml: {}: key \"{}\": incompatible types: TOML value has type {}; destination has type table",
                      placeOf(path, *group), t.name, typeOf(*group))};
    for (const Key& k : t.keys) {
      const toml::node* v = lookup(*tt, k.name);
      if (v == nullptr) continue;
      if (auto err = fill(k, *v, t.name, path)) return err;
    }
  }
  return std::nullopt;
}

// The system network templates of systemsettings.toml: an installed station
// ships them, nothing reads them, so they are decoded only to report a
// damaged file.
struct FilesContent {
  // Typed members give fill something to check against, so a template that is a number instead of
  // a text is reported as well as broken syntax. The values vanish with the struct when
  // CheckSystemSettings returns.
  struct {
    std::string InterfaceFile, SupplicantFile, WpaSupplicantFile, HostapdConfFile, HostapdFile, DhcpConfFile, DhcpFile;
  } SystemFilesPath;
  struct {
    std::string HostapdContent, DhcpConfContent, Hostapdconfcontent, DhcpContent;
  } Hotspot;
  struct {
    std::string SupplicantContent;
  } Wificlient;
  struct {
    std::string ethdhcp, ethstatic, hotspotstatic, wificlientdhcp, wificlientstatic;
  } Interface;
};

}  // namespace

std::expected<TomlAppConfig, errors::Error> ReadAppConfig(const std::string& path) {
  TomlAppConfig c;
  // The left side is the spelling in the file, the right side the member it fills. They may
  // differ, as "ScannerDevice" and Device do, so renaming a member leaves installed files
  // readable. A new setting needs both a member and a row here; without the row its default always
  // stands.
  std::vector<Table> tables{
      {"App", {{"Debug", &c.App.Debug}, {"NetplanConfigFile", &c.App.NetplanConfigFile}}},
      {"database", {{"DbFile", &c.Database.DbFile}, {"MesurementHistorySize", &c.Database.MeasurementHistorySize}}},
      {"jsonfiler",
       {{"RequestJsonFilePath", &c.Jsonfiler.RequestJsonFilePath},
        {"ResponseJsonFilePath", &c.Jsonfiler.ResponseJsonFilePath},
        {"AutomesureJsonFilePath", &c.Jsonfiler.AutomeasureJsonFilePath},
        {"PhotoPath", &c.Jsonfiler.PhotoPath}}},
      {"barcodescanner", {{"ScannerDevice", &c.BarcodeScanner.Device}}},
      {"webserver",
       {{"Port", &c.Webserver.Port},
        {"TempPhotoName", &c.Webserver.TempPhotoName},
        {"StaticPhotoPath", &c.Webserver.StaticPhotoPath},
        {"TimeFormat", &c.Webserver.TimeFormat},
        {"StationPin", &c.Webserver.StationPin},
        {"AllowedHosts", &c.Webserver.AllowedHosts}}},
      {"onesvestrointegration",
       {{"MeasurementEndpoint1C", &c.OneSIntegration.MeasurementEndpoint1C},
        {"User1C", &c.OneSIntegration.User1C},
        {"Pass1C", &c.OneSIntegration.Pass1C},
        {"BasicAuth", &c.OneSIntegration.BasicAuth},
        {"DevURL", &c.OneSIntegration.DevName},
        {"ReplyTimeout", &c.OneSIntegration.ReplyTimeout}}},
      {"system",
       {{"InitScriptPath", &c.System.InitScriptPath},
        {"NetworkInterfacesFile", &c.System.NetworkInterfacesFile},
        {"NmcliPath", &c.System.NmcliPath},
        {"CsvExportPath", &c.System.CsvExportPath},
        {"UinputPath", &c.System.UinputPath},
        {"DefaultWifiPass", &c.System.DefaultWifiPass}}},
      {"update", {{"UpdateServerURL", &c.Update.UpdateServerURL}, {"UpdatePublicKey", &c.Update.UpdatePublicKey}}},
  };
  // Returning the error drops c, so values filled before the failure never reach the caller.
  if (auto err = decode(path, tables)) return std::unexpected(std::move(*err));
  return c;
}

void CheckSystemSettings(const std::string& path) {
  FilesContent c;
  auto& p = c.SystemFilesPath;
  auto& h = c.Hotspot;
  auto& i = c.Interface;
  std::vector<Table> tables{
      {"systemFilesPath",
       {{"InterfaceFile", &p.InterfaceFile},
        {"SupplicantFile", &p.SupplicantFile},
        {"WpaSupplicantFile", &p.WpaSupplicantFile},
        {"HostapdConfFile", &p.HostapdConfFile},
        {"HostapdFile", &p.HostapdFile},
        {"DhcpConfFile", &p.DhcpConfFile},
        {"DhcpFile", &p.DhcpFile}}},
      {"hotspot",
       {{"HostapdContent", &h.HostapdContent},
        {"DhcpConfContent", &h.DhcpConfContent},
        {"Hostapdconfcontent", &h.Hostapdconfcontent},
        {"DhcpContent", &h.DhcpContent}}},
      {"wificlient", {{"SupplicantContent", &c.Wificlient.SupplicantContent}}},
      {"interface",
       {{"ethdchp", &i.ethdhcp},
        {"ethstatic", &i.ethstatic},
        {"hotspotstatic", &i.hotspotstatic},
        {"wificlientdhcp", &i.wificlientdhcp},
        {"wificlientstatci", &i.wificlientstatic}}},
  };
  // The result goes to CheckError instead of the caller, which is why this function returns
  // nothing.
  errors::CheckError(decode(path, tables), errors::kUnableToReadFile);
}

std::expected<TomlAppConfig, errors::Error> Load() {
  auto config = ReadAppConfig(std::string("configs") + "/" + "appconfig.toml");
  // The templates are not looked at when the main settings failed, so the caller gets that first
  // error alone.
  if (!config) return config;
  CheckSystemSettings(std::string("configs") + "/" + "systemsettings.toml");
  return config;
}

}  // namespace apiserver::settings
