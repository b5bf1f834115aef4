#pragma once
// A station of the real binary whose ERP address points at a stand-in on a
// fixed port, with the scanner out of use: a test writes readings as the core
// does, reads the live messages, and looks at the stored delivery of each
// record.

#include "erpserver.h"
#include "fixture.h"
#include "messages.h"
#include "readings.h"
#include "testcore.h"
#include "wsclient.h"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace erpstation {

using namespace std::chrono_literals;

using fixture::kEmpty;
using fixture::kParcel;
using fixture::Message;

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
    ASSERT_TRUE(st_.UseNoScanner()) << st_.Log();
  }

  // Writes a reading as the core does, whole by a rename, and returns the
  // message the station sends for it.
  Message reading(std::string_view json) {
    if (!ws_) ws_ = std::make_unique<wsclient::Client>(st_.port());
    fixture::TestCore::WriteAtomically(st_.Path("core/photo.png"), fixture::TestCore::Photo());
    fixture::TestCore::WriteAtomically(st_.Path("core/automesure.json"), std::string(json));
    // What these cases compare of it.
    Message m = fixture::ParseMessage(ws_->Read(30s));
    return {.state = m.state, .id = m.id, .delivered = m.delivered};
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
