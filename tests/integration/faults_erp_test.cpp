// The ERP failing, through the real binary: gone, taking connections it never
// serves, serving them without a word, answering 500 or garbage. Whatever it
// does, each parcel is stored and reported with its ERP outcome "ERR", the
// readings go on, and once the ERP behaves again the next parcel reaches it.

#include "erpserver.h"
#include "fixture.h"
#include "wsclient.h"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using fixture::Station;
using namespace std::chrono_literals;

constexpr std::string_view kParcel = R"({"X":100,"Y":300,"Z":200,"W":1500})";
constexpr std::string_view kEmpty = R"({"MEASURE_ERROR_EMPTY_W":true})";

struct Message {
  std::string state;
  std::int64_t id = 0;
  std::string delivered;
  bool operator==(const Message&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Message& m) {
  return os << m.state << " " << m.id << " " << m.delivered;
}

// The ERP's end of a fixed port: a stand-in server, a listener that takes no
// connection off its queue, or nothing at all.
class Erp {
 public:
  Erp() : port_(fixture::FreePort()) { Serve(); }
  ~Erp() { Gone(); }

  unsigned short Port() const { return port_; }
  erpserver::Server& Server() { return *server_; }

  void Serve() {
    Gone();
    server_.emplace(port_);
  }
  void Gone() {
    server_.reset();
    if (silent_ >= 0) ::close(silent_);
    silent_ = -1;
  }
  // Connections complete in the kernel and wait there for ever.
  void NeverAccept() {
    Gone();
    silent_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(silent_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port_);
    ASSERT_EQ(::bind(silent_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(silent_, 1), 0);
  }

 private:
  unsigned short port_;
  std::optional<erpserver::Server> server_;
  int silent_ = -1;
};

class ErpFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    auto replace = [&](std::string_view from, const std::string& to) {
      auto at = st_.appConfig.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      st_.appConfig.replace(at, from.size(), to);
    };
    replace("http://127.0.0.1:9/ws", "http://127.0.0.1:" + std::to_string(erp_.Port()) + "/ws/measure");
    replace("ReplyTimeout = 5", "ReplyTimeout = 1");
    ASSERT_TRUE(st_.Start()) << st_.Log();
    SQLite::Database db(st_.Path("station.db").string(), SQLite::OPEN_READWRITE);
    db.exec("UPDATE configurations SET use_barcode_scanner = 0");
  }

  // Writes a reading as the core does, whole by a rename, and returns the
  // message the station sends for it.
  Message reading(std::string_view json) {
    st_.WriteFile("core/photo.png", "\x89PNG fake");
    st_.WriteFile("core/.automesure.tmp", json);
    fs::rename(st_.Path("core/.automesure.tmp"), st_.Path("core/automesure.json"));
    auto got = ws_->Read(30s);
    if (!got) return {"none"};
    auto o = boost::json::parse(*got).as_object();
    Message m{std::string(o["state"].as_string())};
    if (o.contains("id")) m.id = o["id"].as_int64();
    if (o.contains("deliveredto1c")) m.delivered = o["deliveredto1c"].as_string();
    return m;
  }

  long long count() const {
    SQLite::Database db(st_.Path("station.db").string());
    return db.execAndGet("SELECT count(*) FROM mesures").getInt64();
  }

  Erp erp_;
  Station st_;
  std::unique_ptr<wsclient::Client> ws_;
};

TEST_F(ErpFaults, EveryParcelIsStoredAndReportedAsNotDeliveredAndTheStationRecoversWhenTheErpIsBack) {
  ws_ = std::make_unique<wsclient::Client>(st_.port());
  struct Case {
    const char* name;
    std::function<void(Erp&)> fault;
  } cases[] = {
      {"down", [](Erp& e) { e.Gone(); }},
      {"never accepting", [](Erp& e) { e.NeverAccept(); }},
      {"accepting and never answering",
       [](Erp& e) { e.Server().Answer({.body = erpserver::SoapReply("OK"), .delay = 10min}); }},
      {"answering 500", [](Erp& e) { e.Server().Answer({.status = 500, .reason = "Internal Server Error"}); }},
      {"answering garbage", [](Erp& e) { e.Server().Answer({.body = std::string("\x00\xff<<not xml", 11)}); }},
      {"closing without an answer", [](Erp& e) { e.Server().Answer({.drop = true}); }},
  };
  const Message idle{"idle", 0, ""};
  std::int64_t id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.fault(erp_);
    ++id;
    EXPECT_EQ(reading(kParcel), (Message{"measure", id, "ERR"})) << st_.Log();
    // The same parcel still lying there is posted again, and fails again.
    EXPECT_EQ(reading(kParcel), (Message{"measure", id, "ERR"}));
    EXPECT_EQ(reading(kEmpty), idle);
    EXPECT_EQ(count(), id);
    EXPECT_TRUE(fs::exists(st_.Path("photos/" + std::to_string(id) + ".png")));

    erp_.Serve();
    ++id;
    EXPECT_EQ(reading(kParcel), (Message{"measure", id, "OK"})) << st_.Log();
    EXPECT_EQ(reading(kEmpty), idle);
    EXPECT_EQ(count(), id);
  }
  EXPECT_TRUE(st_.Running());
}

}  // namespace
