// Start-up against the real binary: schema, first-run records, the network
// manager script, the log switch and the fatal paths.

#include "fixture.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <iterator>

#include <map>

namespace {

using fixture::Station;
using ::testing::HasSubstr;
using ::testing::Not;

// Starts the real station in a folder of its own and checks what it leaves behind: tables and
// rows, log lines, files and the system commands it ran. Tests of a good start call Start, usually
// wait for the "Back version:" line as the sign that start-up is over, and stop the station before
// opening its database. Tests of a failed start call Launch and WaitExit, then check the exit
// status and the logged reason. Changes to the configuration or to prepared files come before the
// launch, since they are read during start-up. Three small helpers turn tables and text into
// values that compare directly.
std::vector<std::string> ColumnsOf(SQLite::Database& db, const std::string& table) {
  std::vector<std::string> out;
  SQLite::Statement q(db, "SELECT name, type, pk FROM pragma_table_info(?)");
  q.bind(1, table);
  while (q.executeStep()) {
    // The pragma spells well-known types in capitals; the declared text is lower case.
    std::string type = q.getColumn(1).getString();
    // tolower is defined only for unsigned char values and EOF, hence the inner cast for a char
    // that may be negative.
    for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.push_back(q.getColumn(0).getString() + " " + type + (q.getColumn(2).getInt() ? " pk" : ""));
  }
  return out;
}

int count(SQLite::Database& db, const std::string& table) {
  // A table name cannot be bound as a parameter, so it is quoted and joined into the text.
  return db.execAndGet("SELECT count(*) FROM `" + table + "`").getInt();
}

std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  // The search resumes one character further on, so overlapping matches count too: "aa" occurs
  // twice in "aaa".
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(Startup, FreshDatabaseGetsItsTablesAndFirstRunRecords) {
  Station st;
  ASSERT_TRUE(st.Start()) << st.Log();
  ASSERT_TRUE(st.WaitForLog("Back version:"));
  // The station is stopped first, so the database is read with no other process writing to it.
  st.Stop();

  SQLite::Database db(st.Path("station.db").string());
  // The unusual spellings, such as widht and fow_w_id_th, are the stored column names. Queries
  // further down use them as well, so a corrected spelling here would match nothing.
  const std::map<std::string, std::vector<std::string>> expected{
      {"calibrations",
       {"id integer pk", "visual_preset integer", "digital_gain integer", "min_depth integer", "max_depth integer",
        "min_area integer", "max_area integer", "fow_w_id_th integer", "fow_height integer", "region_w_id_th integer",
        "region_height integer", "region_offset__x integer", "region_offset__y integer", "pic_units numeric"}},
      {"configurations",
       {"id integer pk", "show_grid numeric", "show_weight_scale numeric", "system_language text",
        "use_barcode_scanner numeric", "mesure_units integer", "weight_units integer", "volume_units integer",
        "current_time text"}},
      {"mesures",
       {"id integer pk", "barcode text", "mesure_time text", "weight integer", "long integer", "height integer",
        "widht integer", "photo text", "integration_complited text", "volumetric_weight integer",
        "billable_weight integer", "repeat_of integer", "stored_at integer"}},
      {"outputs",
       {"id integer pk", "station_name text", "webhook_enabled numeric", "webhook_url text", "webhook_key text",
        "mqtt_enabled numeric", "mqtt_host text", "mqtt_port integer", "mqtt_prefix text", "mqtt_user text",
        "mqtt_password text", "mqtt_tls numeric"}},
      {"parcel_rules", {"id integer pk", "volumetric_divisor integer", "repeat_window integer"}},
      {"networks",
       {"id integer pk", "dhcp numeric", "ethernet numeric", "wificlient numeric", "spot numeric", "wifiss_id text",
        "wif_ip_asswd text", "ip_adress text", "ip_mask text", "ip_gateway text", "dns_server1 text",
        "dns_server2 text"}},
      {"wifis",
       {"id integer pk", "ip text", "mask text", "mac text", "gateway text", "dns text", "is_dhcp numeric",
        "interface_is_up numeric", "wifi_name text", "wifi_pass text", "wifi_security_type text", "username text",
        "domain text"}},
      {"eths",
       {"id integer pk", "ip text", "mask text", "mac text", "gateway text", "dns text", "is_dhcp numeric",
        "interface_is_up numeric"}},
      {"soap_auth_data", {"id integer pk", "url text", "user text", "pass text", "devurl text"}},
      {"changes",
       {"id integer pk", "time text", "method text", "route text", "client text", "before_state text",
        "after_state text", "changed_fields text"}},
  };
  // Compares names, types, key and column order together. The tables waiting_parcels_stored and
  // outbox are checked by name only, in the list below.
  for (const auto& [table, columns] : expected) {
    SCOPED_TRACE(table);
    EXPECT_EQ(ColumnsOf(db, table), columns);
  }
  // Tables in the order they are created.
  std::vector<std::string> order;
  // Rows of sqlite_master are numbered as tables are made. SQLite adds sqlite_sequence itself with
  // the first AUTOINCREMENT table, which is why it stands right after mesures.
  SQLite::Statement q(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY rowid");
  while (q.executeStep()) order.push_back(q.getColumn(0).getString());
  EXPECT_EQ(order, (std::vector<std::string>{"calibrations", "configurations", "mesures", "sqlite_sequence", "networks",
                                             "wifis", "eths", "soap_auth_data", "changes", "waiting_parcels_stored",
                                             "outputs", "parcel_rules", "outbox"}));

  // The stored statement is compared letter for letter, so the quoting, spacing and separate
  // PRIMARY KEY clause count as well.
  EXPECT_EQ(db.execAndGet("SELECT sql FROM sqlite_master WHERE name = 'soap_auth_data'").getString(),
            "CREATE TABLE `soap_auth_data` (`id` integer,`url` text,`user` text,`pass` text,`devurl` text,"
            "PRIMARY KEY (`id`))");
  // The audit trail's event numbers and the measurements' ids are never given twice.
  for (auto table : {"changes", "mesures"})
    EXPECT_THAT(db.execAndGet(std::string("SELECT sql FROM sqlite_master WHERE name = '") + table + "'").getString(),
                ::testing::EndsWith("PRIMARY KEY (`id` AUTOINCREMENT))"))
        << table;

  // Each of these tables is seeded with a single record, under id 1.
  for (auto table : {"networks", "configurations", "calibrations"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(count(db, table), 1);
    EXPECT_EQ(db.execAndGet(std::string("SELECT id FROM ") + table).getInt(), 1);
  }
  // Tables filled by use, not by the first run, start out empty.
  for (auto table : {"mesures", "wifis", "eths", "soap_auth_data", "changes"}) EXPECT_EQ(count(db, table), 0) << table;

  SQLite::Statement net(db,
                        "SELECT dhcp, ethernet, wificlient, spot, wifiss_id, wif_ip_asswd, ip_adress, ip_mask, "
                        "ip_gateway, dns_server1, dns_server2 FROM networks");
  ASSERT_TRUE(net.executeStep());
  EXPECT_EQ(net.getColumn(0).getInt(), 1);
  // The flags are 0 or 1, so a sum of zero proves that all three are off while dhcp is on.
  EXPECT_EQ(net.getColumn(1).getInt() + net.getColumn(2).getInt() + net.getColumn(3).getInt(), 0);
  EXPECT_EQ(net.getColumn(4).getString(), "test-ssid");
  EXPECT_EQ(net.getColumn(5).getString(), "windcarrieslemonkite");
  EXPECT_EQ(net.getColumn(6).getString(), "192.168.1.1");
  EXPECT_EQ(net.getColumn(7).getString(), "255.255.255.0");
  EXPECT_EQ(net.getColumn(8).getString(), "192.168.1.255");
  EXPECT_EQ(net.getColumn(9).getString(), "192.168.1.1");
  EXPECT_EQ(net.getColumn(10).getString(), "192.168.1.2");

  SQLite::Statement cal(db,
                        "SELECT visual_preset, digital_gain, min_depth, max_depth, min_area, max_area, fow_w_id_th, "
                        "fow_height, region_w_id_th, region_height, region_offset__x, region_offset__y, pic_units "
                        "FROM calibrations");
  ASSERT_TRUE(cal.executeStep());
  std::vector<long long> values;
  // Thirteen is the number of columns selected above, in the same order as the expected list.
  for (int i = 0; i < 13; ++i) values.push_back(cal.getColumn(i).getInt64());
  EXPECT_EQ(values,
            (std::vector<long long>{5, 2, 29, 100000, 15000, 20000000, 7000, 5500, 58000, 47000, 58000, 47000, 1}));

  // current_time has to stay in backquotes: without them SQLite takes it as its own keyword and
  // returns the time of the query instead of the column.
  SQLite::Statement conf(db,
                         "SELECT show_grid, show_weight_scale, system_language, use_barcode_scanner, mesure_units, "
                         "weight_units, volume_units, `current_time` FROM configurations");
  ASSERT_TRUE(conf.executeStep());
  EXPECT_EQ(conf.getColumn(0).getInt(), 0);
  EXPECT_EQ(conf.getColumn(1).getInt(), 0);
  EXPECT_EQ(conf.getColumn(2).getString(), "en");
  EXPECT_EQ(conf.getColumn(3).getInt(), 1);
  EXPECT_EQ(conf.getColumn(4).getInt() + conf.getColumn(5).getInt() + conf.getColumn(6).getInt(), 0);
  // The time is taken at the first run, so only its shape can be checked.
  EXPECT_THAT(conf.getColumn(7).getString(),
              ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));

  std::string log = st.Log();
  // The messages are matched as the station writes them, misspellings included, so a corrected
  // spelling in its log breaks these lines.
  EXPECT_THAT(log, HasSubstr("Database Connected"));
  EXPECT_THAT(log, HasSubstr("Migration"));
  EXPECT_THAT(log, HasSubstr("Db prepearinig"));
  EXPECT_THAT(log, HasSubstr("netowrk is null, creating"));
  EXPECT_THAT(log, HasSubstr("configuration is null, creating"));
  EXPECT_THAT(log, HasSubstr("calibration is null, creating"));
  EXPECT_THAT(log, HasSubstr("Network (amount : check) -  0 : 0"));
  // The start also creates the photo folder and its temp subfolder.
  EXPECT_TRUE(std::filesystem::is_directory(st.Path("photos/temp")));
}

TEST(Startup, SecondStartAddsNothing) {
  Station st;
  ASSERT_TRUE(st.Start()) << st.Log();
  ASSERT_TRUE(st.WaitForLog("Back version:"));
  st.Stop();
  ASSERT_TRUE(st.Start()) << st.Log();
  ASSERT_TRUE(st.WaitForLog("Back version:"));
  st.Stop();

  std::string log = st.Log();
  EXPECT_THAT(log, HasSubstr("network exist, skiping"));
  EXPECT_THAT(log, HasSubstr("configuration exist, skiping"));
  EXPECT_THAT(log, HasSubstr("calibration exist, skiping"));
  // The first start did log these lines, so this check holds only because Log covers the latest
  // start alone.
  EXPECT_THAT(log, Not(HasSubstr("is null, creating")));
  SQLite::Database db(st.Path("station.db").string());
  // Still one row each: the second start recognised the records and did not seed them again.
  for (auto table : {"networks", "configurations", "calibrations"}) EXPECT_EQ(count(db, table), 1) << table;
}

// What only https, the zip export or the MQTT output need stays out of an idle
// station's memory until first used.
TEST(Startup, TheTlsZipAndMqttLibrariesLoadAtTheirFirstUse) {
  Station st;
  ASSERT_TRUE(st.Start()) << st.Log();
  ASSERT_TRUE(st.WaitForLog("Back version:"));
  auto maps = [&st] {
    // The maps file lists every file mapped into the process, so a library missing from it is not
    // loaded at that moment.
    std::ifstream in("/proc/" + std::to_string(st.pid()) + "/maps");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  for (const char* library : {"libssl.so", "libcrypto.so", "libarchive.so", "libmosquitto.so"})
    EXPECT_THAT(maps(), Not(HasSubstr(library)));
  // The export is the first thing to need libarchive, and the map read afterwards must show it.
  // The other libraries are only checked for being absent at the start.
  EXPECT_EQ(fixture::Http(st.port(), "GET", "/api/export.zip").status, 200U);
  EXPECT_THAT(maps(), HasSubstr("libarchive.so"));
}

TEST(Startup, MigrationRestoresADroppedColumnAndReseedsAnEmptiedTable) {
  Station st;
  ASSERT_TRUE(st.Start()) << st.Log();
  ASSERT_TRUE(st.WaitForLog("Back version:"));
  st.Stop();
  {
    SQLite::Database db(st.Path("station.db").string(), SQLite::OPEN_READWRITE);
    // This row has to survive the migration. It also gives the photo column a value, so the check
    // further down can tell a restored column from one that was never dropped.
    db.exec("INSERT INTO mesures (id, barcode, photo) VALUES (7, 'B7', 'p.png')");
    db.exec("ALTER TABLE mesures DROP COLUMN photo");
    db.exec("DELETE FROM calibrations");
    // Marks the network record, so a start that seeded it again would be noticed by the changed
    // name.
    db.exec("UPDATE networks SET wifiss_id = 'kept'");
  }
  ASSERT_TRUE(st.Start()) << st.Log();
  ASSERT_TRUE(st.WaitForLog("Back version:"));
  st.Stop();

  SQLite::Database db(st.Path("station.db").string());
  auto cols = ColumnsOf(db, "mesures");
  ASSERT_EQ(cols.size(), 13u);
  // A fresh table has photo as its eighth column. Restoring it puts it at the end, since SQLite
  // appends added columns, so code must not rely on column positions in this table.
  EXPECT_EQ(cols.back(), "photo text");
  EXPECT_EQ(db.execAndGet("SELECT barcode FROM mesures WHERE id = 7").getString(), "B7");
  // The column comes back but its content does not: "p.png" went with the dropped column and the
  // old row now holds NULL.
  EXPECT_TRUE(db.execAndGet("SELECT photo FROM mesures WHERE id = 7").isNull());
  EXPECT_EQ(count(db, "calibrations"), 1);
  // The reseeded record takes id 1 again, the id the first run gave it.
  EXPECT_EQ(db.execAndGet("SELECT id FROM calibrations").getInt(), 1);
  EXPECT_EQ(db.execAndGet("SELECT wifiss_id FROM networks").getString(), "kept");
  EXPECT_THAT(st.Log(), HasSubstr("calibration is null, creating"));
}

TEST(Startup, ScriptIsWrittenWithNoPermissionsAndRun) {
  Station st;
  ASSERT_TRUE(st.Start()) << st.Log();
  ASSERT_TRUE(st.WaitForLog("Back version:"));
  struct stat s {};
  ASSERT_EQ(::stat(st.Path("opt/initscript.sh").c_str(), &s), 0);
  // The mask keeps the permission bits together with setuid, setgid and sticky, and drops the file
  // type. The script is passed to /bin/bash as an argument, so it runs without an execute bit.
  EXPECT_EQ(s.st_mode & 07777, 0u);
  EXPECT_THAT(st.Log(), HasSubstr("/bin/bash " + st.Path("opt/initscript.sh").string()));
  auto calls = st.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "systemctl status NetworkManager.service");
  // Running NetworkManager: nothing more to do, and the interfaces file stays.
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(st.ReadFile("etc/network/interfaces"),
            "source /etc/network/interfaces.d/*\nauto lo\niface lo inet loopback\n");
}

TEST(Startup, ExistingScriptKeepsItsModeAndIsReplaced) {
  Station st;
  // Written before the start, so the station meets a file that already exists instead of creating
  // one.
  st.WriteFile("opt/initscript.sh", "old text that is much longer than nothing at all\n");
  std::filesystem::permissions(st.Path("opt/initscript.sh"), std::filesystem::perms(0640));
  ASSERT_TRUE(st.Start()) << st.Log();
  ASSERT_TRUE(st.WaitForLog("Back version:"));
  struct stat s {};
  ASSERT_EQ(::stat(st.Path("opt/initscript.sh").c_str(), &s), 0);
  // A mode given when opening a file applies only if the file is created, so an existing script
  // keeps its 0640 while its text is replaced.
  EXPECT_EQ(s.st_mode & 07777, 0640u);
  EXPECT_THAT(st.ReadFile("opt/initscript.sh"), ::testing::StartsWith("#!/bin/bash\n"));
  EXPECT_THAT(st.ReadFile("opt/initscript.sh"), Not(HasSubstr("old text")));
}

TEST(Startup, NoAutoDownInterfacesFileIsRewrittenAndNetworkManagerRestarted) {
  Station st;
  // The no-auto-down line is what makes the script act. The whole file is then replaced by the
  // standard text, so the eth0 entries go too.
  st.WriteFile("etc/network/interfaces", "auto eth0\nno-auto-down eth0\niface eth0 inet dhcp\n");
  ASSERT_TRUE(st.Start()) << st.Log();
  ASSERT_TRUE(st.WaitForLog("Back version:"));
  EXPECT_EQ(st.ReadFile("etc/network/interfaces"),
            "source /etc/network/interfaces.d/*\nauto lo\niface lo inet loopback\n");
  auto calls = st.Calls();
  // At least three calls must be there before they are read by index.
  ASSERT_GE(calls.size(), 3u);
  // The restart and the sync come before the status query, so the status is that of the restarted
  // service.
  EXPECT_EQ(calls[0], "systemctl restart NetworkManager.service");
  EXPECT_EQ(calls[1], "sync");
  EXPECT_EQ(calls[2], "systemctl status NetworkManager.service");
  // The rewritten file has no such line, so the next start leaves it alone.
  st.Stop();
  ASSERT_TRUE(st.Start()) << st.Log();
  ASSERT_TRUE(st.WaitForLog("Back version:"));
  // The call log is kept across both starts, so a single restart in it means the second start made
  // none.
  EXPECT_EQ(occurrences(st.ReadFile("fake/calls.log"), "restart"), 1u);
}

TEST(Startup, NetworkManagerStatesDriveTheScript) {
  struct Case {
    std::string name, status;
    std::vector<std::string> calls;
  };
  // The masked text also says "inactive", so the masked state has to be recognised first: it needs
  // unmask and daemon-reload before enable and start. A plainly inactive service needs only those
  // last two, and a failed one is left as it is.
  const std::vector<Case> cases{
      {"masked",
       "Loaded: masked (Reason: Unit NetworkManager.service is masked.)\n   Active: inactive (dead)\n",
       {"systemctl status NetworkManager.service", "systemctl unmask NetworkManager.service", "systemctl daemon-reload",
        "systemctl enable NetworkManager.service", "systemctl start NetworkManager.service"}},
      {"inactive",
       "Loaded: loaded (/lib/systemd/system/NetworkManager.service; disabled)\n   Active: inactive (dead)\n",
       {"systemctl status NetworkManager.service", "systemctl enable NetworkManager.service",
        "systemctl start NetworkManager.service"}},
      {"failed",
       "Loaded: loaded (/lib/systemd/system/NetworkManager.service; enabled)\n   Active: failed\n",
       {"systemctl status NetworkManager.service"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Station st;
    // The fake answer must be in place before the start, because the script asks for the status
    // during start-up.
    st.Fake("systemctl", "status", c.status, 3);
    ASSERT_TRUE(st.Start()) << st.Log();
    ASSERT_TRUE(st.WaitForLog("Back version:"));
    // The whole list is compared, so an extra command or a changed order fails as well.
    EXPECT_EQ(st.Calls(), c.calls);
  }
}

// With Debug off the journal still learns of every failure and why the
// station stops, in the same line format, and of nothing else.
TEST(Startup, WithoutDebugOnlyFailuresAndTheStopAreLogged) {
  Station st;
  st.appConfig = st.DefaultAppConfig();
  // Twelve is the length of "Debug = true".
  st.appConfig.replace(st.appConfig.find("Debug = true"), 12, "Debug = false");
  // An unreadable settings file is a failure the station survives: it provides the first expected
  // log line while the start still succeeds.
  st.WriteFile("configs/systemsettings.toml", "this is = = not toml");
  ASSERT_TRUE(st.Start()) << st.Log();
  // The script has run once the port listens; give any stray line a moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // An ordinary request, to show that serving one adds no line while Debug is off.
  ASSERT_EQ(fixture::Http(st.port(), "GET", "/api/mesure").status, 200u);
  ::kill(st.pid(), SIGTERM);
  // Being asked to terminate counts as a normal end, so the exit status is 0.
  ASSERT_EQ(st.WaitExit(), 0);
  // Matches a stamp such as "2024/03/05 10:20:30 ". The pattern below has to cover the entire log,
  // so any further line fails the test, while the two device failures may come in either order.
  const std::string line = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";
  // No scanner and no uinput device here: both are told once.
  EXPECT_THAT(st.Log(), ::testing::MatchesRegex(line + "Unable to read file  : [^\n]*\n" +  //
                                                "(" + line + "(Unable open port|Unknown server error) : [^\n]*\n){2}" +
                                                line + "Stopping on Terminated\n" +  //
                                                line + "Stopped\n"));
}

TEST(Startup, ATakenPortIsLoggedWithoutDebug) {
  Station first;
  ASSERT_TRUE(first.Start()) << first.Log();
  Station second;
  std::string cfg = second.DefaultAppConfig();
  cfg.replace(cfg.find("Debug = true"), 12, "Debug = false");
  // The newline is part of the search text, so a port that merely begins with the same digits
  // cannot match.
  const std::string own = "Port = " + std::to_string(second.port()) + "\n";
  cfg.replace(cfg.find(own), own.size(), "Port = " + std::to_string(first.port()) + "\n");
  second.appConfig = cfg;
  // Launch and not Start, since this station is expected to end by itself.
  second.Launch();
  auto status = second.WaitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  EXPECT_THAT(second.Log(), HasSubstr("Stopping: the web server cannot listen"));
  // The reason given by the system has to be logged along with the station's own message.
  EXPECT_THAT(second.Log(), HasSubstr("in use"));
}

// Settings that cannot be read stop the station before it does anything, with
// the reason in the journal (Debug is not read yet) and where to look.
TEST(Startup, ABrokenSettingsFileStopsStartUpNamingTheKey) {
  // A quoted number is valid TOML of the wrong type, so the message can name the key and its line.
  // An unclosed bracket stops the parser itself, and only the line is known.
  struct Case {
    const char* name;
    std::string from, to;
    std::string logged;
  } cases[] = {
      {"a value of the wrong kind", "MesurementHistorySize = 100", "MesurementHistorySize = \"100\"",
       "toml: configs/appconfig.toml: line 6: key \"database.MesurementHistorySize\": incompatible types"},
      {"not TOML", "[database]", "[database", "toml: configs/appconfig.toml: line 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Station st;
    std::string cfg = st.DefaultAppConfig();
    // Debug is off in both cases, so the message has to appear whatever the switch says.
    cfg.replace(cfg.find("Debug = true"), 12, "Debug = false");
    cfg.replace(cfg.find(c.from), c.from.size(), c.to);
    st.appConfig = cfg;
    st.Launch();
    auto status = st.WaitExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    EXPECT_THAT(st.Log(), HasSubstr("Unable to read file  : " + c.logged));
    // The settings are read before the database is opened or created, so a failed start leaves no
    // file behind.
    EXPECT_FALSE(std::filesystem::exists(st.Path("station.db"))) << "nothing was opened";
  }
}

TEST(Startup, VersionLineIsEmptyWithoutABuildVersion) {
  Station st;
  ASSERT_TRUE(st.Start()) << st.Log();
  ASSERT_TRUE(st.WaitForLog("Back version:"));
  // The version macro is a string literal joined into the pattern. When it is empty, the line has
  // to end right after the space.
  EXPECT_THAT(st.Log(), ::testing::ContainsRegex("Back version: " APISERVER_VERSION_TEXT "\n"));
}

TEST(Startup, UnwritableScriptPathEndsTheProcessBeforeServing) {
  Station st;
  std::string cfg = st.DefaultAppConfig();
  auto at = cfg.find("/opt/initscript.sh");
  // Only the end of the path is swapped; what comes before it stays. The new folder does not
  // exist, so the script file cannot be created.
  cfg.replace(at, std::string("/opt/initscript.sh").size(), "/missing-dir/initscript.sh");
  st.appConfig = cfg;
  st.Launch();
  auto status = st.WaitExit();
  // An empty result would mean that no exit was seen, and reading the status below would then be
  // invalid.
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  EXPECT_THAT(st.Log(), HasSubstr("missing-dir/initscript.sh: no such file or directory"));
}

TEST(Startup, FatalPathExitsOneAndSaysWhyWithoutDebug) {
  Station st;
  std::string cfg = st.DefaultAppConfig();
  // The same failure as in the test above, this time with Debug off, to show that the reason for a
  // fatal stop does not depend on the switch.
  cfg.replace(cfg.find("Debug = true"), 12, "Debug = false");
  cfg.replace(cfg.find("/opt/initscript.sh"), std::string("/opt/initscript.sh").size(), "/missing-dir/x.sh");
  st.appConfig = cfg;
  st.Launch();
  auto status = st.WaitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  EXPECT_THAT(st.Log(), HasSubstr("missing-dir/x.sh: no such file or directory"));
}

TEST(Startup, AFileThatIsNotADatabaseAbortsTheStart) {
  Station st;
  // SQLite does not judge a file's content until it first reads it, so opening this one can
  // succeed and the failure comes with the first query.
  st.WriteFile("station.db", std::string(4096, 'x'));
  st.Launch();
  auto status = st.WaitExit();
  ASSERT_TRUE(status.has_value());
  // Any status but 0 will do here; unlike the tests above, the exact value is not fixed.
  EXPECT_NE(*status, 0);
  EXPECT_THAT(st.Log(), HasSubstr("Unable to connect to database \n"));
  EXPECT_THAT(st.Log(), HasSubstr("file is not a database"));
}

TEST(Startup, AppConfigThatIsNotTomlIsReportedAndNeverCrashes) {
  // With nothing decoded, every path is the installed default; that folder does
  // not exist here, so the start ends at the script, before anything is touched.
  if (std::filesystem::exists("/opt/vuduzedoreziz")) GTEST_SKIP() << "a real station folder exists";
  Station st;
  // The header is never closed, so the file fails to parse and its "Debug = true" never takes
  // effect. The message below must be logged all the same.
  st.appConfig = "[App\nDebug = true\n";
  st.Launch();
  auto status = st.WaitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  EXPECT_THAT(st.Log(), HasSubstr("Unable to read file  : toml:"));
}

}  // namespace
