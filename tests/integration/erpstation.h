#pragma once
// A station of the real binary whose ERP address points at a stand-in on a
// fixed port, with the scanner out of use: a test writes readings as the core
// does, reads the live messages, and looks at the stored delivery of each
// record.

#include "erpserver.h"
#include "fixture.h"
#include "testcore.h"
#include "wsclient.h"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace erpstation {

using namespace std::chrono_literals;

inline constexpr std::string_view kParcel = R"({"X":100,"Y":300,"Z":200,"W":1500})";
inline constexpr std::string_view kEmpty = R"({"MEASURE_ERROR_EMPTY_W":true})";

// What a live message says.
struct Message {
  std::string state;
  std::int64_t id = 0;
  std::string delivered;
  bool operator==(const Message&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Message& m) {
  return os << m.state << " " << m.id << " " << m.delivered;
}

class ErpStation : public ::testing::Test {
 protected:
  // Starts the station with the ERP's reply limit of replyTimeout seconds.
  void StartStation(int replyTimeout) {
    auto replace = [&](std::string_view from, const std::string& to) {
      auto at = st_.appConfig.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      st_.appConfig.replace(at, from.size(), to);
    };
    replace("http://127.0.0.1:9/ws", erp_.Url());
    replace("ReplyTimeout = 5", "ReplyTimeout = " + std::to_string(replyTimeout));
    ASSERT_TRUE(st_.Start()) << st_.Log();
    ASSERT_TRUE(st_.SetScannerInUse(false));
  }

  // Writes a reading as the core does, whole by a rename, and returns the
  // message the station sends for it.
  Message reading(std::string_view json) {
    if (!ws_) ws_ = std::make_unique<wsclient::Client>(st_.port());
    fixture::TestCore::WriteAtomically(st_.Path("core/photo.png"), fixture::TestCore::Photo());
    fixture::TestCore::WriteAtomically(st_.Path("core/automesure.json"), std::string(json));
    auto got = ws_->Read(30s);
    if (!got) return {"none"};
    auto o = boost::json::parse(*got).as_object();
    Message m{std::string(o["state"].as_string())};
    if (o.contains("id")) m.id = o["id"].as_int64();
    if (o.contains("deliveredto1c")) m.delivered = o["deliveredto1c"].as_string();
    return m;
  }

  // The stored delivery column of a record; "(none)" when there is no such record.
  std::string delivered(std::int64_t id) const {
    SQLite::Database db(st_.Path("station.db").string());
    SQLite::Statement q(db, "SELECT integration_complited FROM mesures WHERE id = ?");
    q.bind(1, id);
    return q.executeStep() ? q.getColumn(0).getString() : "(none)";
  }

  long long count() const {
    SQLite::Database db(st_.Path("station.db").string());
    return db.execAndGet("SELECT count(*) FROM mesures").getInt64();
  }

  erpserver::FixedPort erp_;
  fixture::Station st_;
  std::unique_ptr<wsclient::Client> ws_;
};

}  // namespace erpstation
