// The MQTT output through the real binary and a real broker started on
// loopback: each parcel once, in id order, at QoS 1; a retained status that
// says online with the ERP's state and the last parcel; a broker that goes
// away and comes back gets what it missed; a station that vanishes leaves its
// last will of offline.

#include "erpstation.h"
#include "fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <boost/json.hpp>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using erpstation::kEmpty;
using erpstation::kParcel;
using ::testing::HasSubstr;

// Debian's broker on 127.0.0.1:port, with a config file of its own in dir;
// stopped when dropped.
class Broker {
 public:
  Broker(const std::filesystem::path& dir, unsigned short port) : dir_(dir), port_(port) {
    std::ofstream(dir_ / "mosquitto.conf") << "listener " << port_ << " 127.0.0.1\n"
                                           << "allow_anonymous true\npersistence false\n";
  }
  ~Broker() { Stop(); }
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  bool Start() {
    std::string conf = (dir_ / "mosquitto.conf").string();
    const char* argv[] = {"/usr/sbin/mosquitto", "-c", conf.c_str(), nullptr};
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
    return fixture::Eventually(
        [&] {
          int fd = fixture::Connect(port_, nullptr);
          if (fd >= 0) ::close(fd);
          return fd >= 0;
        },
        10s);
  }
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::filesystem::path dir_;
  unsigned short port_;
  pid_t pid_ = -1;
};

struct Received {
  std::string topic, payload;
  bool retained = false;
};

// A subscriber to every topic under the station's prefix, on its own thread.
class Subscriber {
 public:
  explicit Subscriber(unsigned short port) {
    mosquitto_lib_init();
    client_ = mosquitto_new(nullptr, true, this);
    mosquitto_message_callback_set(client_, [](mosquitto*, void* self, const mosquitto_message* m) {
      auto* s = static_cast<Subscriber*>(self);
      std::lock_guard lock(s->mu_);
      s->got_.push_back({m->topic, std::string(static_cast<const char*>(m->payload), m->payloadlen), m->retain});
    });
    mosquitto_connect_callback_set(client_, [](mosquitto* c, void*, int rc) {
      if (rc == 0) mosquitto_subscribe(c, nullptr, "wh/#", 1);
    });
    mosquitto_connect(client_, "127.0.0.1", port, 30);
    mosquitto_loop_start(client_);
  }
  ~Subscriber() {
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, true);
    mosquitto_destroy(client_);
  }
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;

  std::vector<Received> Got() {
    std::lock_guard lock(mu_);
    return got_;
  }
  // The ids of the measurements received, in order.
  std::vector<std::int64_t> Ids() {
    std::vector<std::int64_t> ids;
    for (const auto& r : Got())
      if (r.topic == "wh/dock-3/measurement") ids.push_back(boost::json::parse(r.payload).at("id").as_int64());
    return ids;
  }
  // The latest status received; empty before any.
  Received Status() {
    Received last;
    for (const auto& r : Got())
      if (r.topic == "wh/dock-3/status") last = r;
    return last;
  }

 private:
  mosquitto* client_ = nullptr;
  std::mutex mu_;
  std::vector<Received> got_;
};

class Mqtt : public erpstation::ErpStation {
 protected:
  void SetUp() override {
    // A failed publish is tried again after 2 s: time for a subscriber to be
    // there again first once the broker is back.
    st_.timings = "coreStartWait=300,redeliveryFirst=2000,redeliveryMax=2000";
    StartStation(5);
    ASSERT_TRUE(broker_.Start());
    std::string body = R"({"stationname":"dock-3","mqttenabled":true,"mqtthost":"127.0.0.1","mqttport":)" +
                       std::to_string(port_) + R"(,"mqttprefix":"wh"})";
    auto r = fixture::Http(st_.port(), "POST", "/api/outputs/", body);
    ASSERT_EQ(r.status, 200u) << r.body;
  }

  std::int64_t parcel() {
    auto m = reading(kParcel);
    EXPECT_EQ(m.state, "measure") << st_.Log();
    EXPECT_EQ(reading(kEmpty).state, "idle");
    return m.id;
  }

  unsigned short port_ = fixture::FreePort();
  Broker broker_{st_.dir(), port_};
};

TEST_F(Mqtt, EachParcelOnceInOrderARetainedStatusAndTheBacklogAfterAnOutage) {
  auto sub = std::make_unique<Subscriber>(port_);
  ASSERT_TRUE(fixture::Eventually([&] { return !sub->Status().payload.empty(); }, 15s)) << st_.Log();
  std::vector<std::int64_t> ids{parcel(), parcel()};
  ASSERT_TRUE(fixture::Eventually([&] { return sub->Ids().size() >= 2; }, 15s)) << st_.Log();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(sub->Ids(), ids);
  auto doc = boost::json::parse(sub->Got().back().payload).as_object();
  EXPECT_EQ(doc.at("billableweight"), 1500);
  EXPECT_EQ(doc.at("station"), "dock-3");

  // One who subscribes later finds the station's state retained.
  Subscriber late(port_);
  ASSERT_TRUE(
      fixture::Eventually([&] { return late.Status().payload.find("\"lastparcel\":2") != std::string::npos; }, 15s))
      << late.Status().payload;
  EXPECT_TRUE(late.Status().retained);
  auto status = boost::json::parse(late.Status().payload).as_object();
  EXPECT_EQ(status.at("online"), true);
  EXPECT_EQ(status.at("erpstate"), "ok");

  // The broker goes away: the parcel waits, measuring and the ERP go on.
  sub.reset();
  broker_.Stop();
  auto third = parcel();
  EXPECT_TRUE(fixture::Eventually([&] { return delivered(third) == "OK"; }, 10s));
  ASSERT_TRUE(fixture::Eventually(
      [&] {
        auto s = boost::json::parse(fixture::Http(st_.port(), "GET", "/api/status").body);
        return s.at("sinks").at("mqtt").at("state") == "failing" && s.at("sinks").at("mqtt").at("pending") == 1;
      },
      15s));
  ASSERT_TRUE(broker_.Start());
  Subscriber back(port_);
  ASSERT_TRUE(fixture::Eventually([&] { return !back.Ids().empty(); }, 15s)) << st_.Log();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(back.Ids(), std::vector<std::int64_t>{third});
}

TEST_F(Mqtt, AStationThatVanishesLeavesItsLastWill) {
  Subscriber sub(port_);
  ASSERT_TRUE(
      fixture::Eventually([&] { return sub.Status().payload.find("\"online\":true") != std::string::npos; }, 15s))
      << st_.Log();
  ::kill(st_.pid(), SIGKILL);
  ASSERT_TRUE(
      fixture::Eventually([&] { return sub.Status().payload.find("\"online\":false") != std::string::npos; }, 15s));
  EXPECT_THAT(sub.Status().payload, HasSubstr(R"("station":"dock-3")"));
}

}  // namespace
