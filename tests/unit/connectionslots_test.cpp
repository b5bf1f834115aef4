#include "http/connectionslots.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace apiserver;

namespace {

using namespace std::chrono_literals;
using http::ConnectionSlot;
using http::ConnectionSlots;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::uint32_t kA = 0x0A000001, kB = 0x0A000002, kC = 0x0A000003;

// Slots by name, each recording when a new connection takes its place.
class Connections {
 public:
  Connections(std::size_t total, std::size_t perClient) : slots_(total, perClient) {}

  bool Open(const std::string& name, std::uint32_t client) {
    auto slot = slots_.Take(client);
    if (!slot) return false;
    slot->OnTaken([this, name] { taken_.push_back(name); });
    open_.emplace(name, std::move(*slot));
    return true;
  }
  // Waiting connections are taken longest first; one step of the clock apart.
  void Waiting(const std::string& name) {
    std::this_thread::sleep_for(1ms);
    open_.at(name).Waiting();
  }
  bool Busy(const std::string& name) { return open_.at(name).Busy(); }
  void Close(const std::string& name) { open_.erase(name); }
  std::size_t Count() const { return slots_.Open(); }
  const std::vector<std::string>& Taken() const { return taken_; }

 private:
  ConnectionSlots slots_;
  std::vector<std::string> taken_;
  std::map<std::string, ConnectionSlot> open_;
};

TEST(ConnectionSlots, AFullStationMakesRoomFromTheConnectionThatWaitedLongest) {
  Connections c(4, 3);
  for (auto [name, client] : {std::pair{"a1", kA}, {"a2", kA}, {"b1", kB}, {"b2", kB}})
    ASSERT_TRUE(c.Open(name, client));
  c.Waiting("b1");
  c.Waiting("a1");
  c.Waiting("a2");
  // b2 has a request in progress: its place is never taken.

  ASSERT_TRUE(c.Open("c1", kC));
  EXPECT_THAT(c.Taken(), ElementsAre("b1"));
  EXPECT_FALSE(c.Busy("b1")) << "a taken connection must end, not serve";
  EXPECT_EQ(c.Count(), 4u);
  ASSERT_TRUE(c.Open("c2", kC));
  EXPECT_THAT(c.Taken(), ElementsAre("b1", "a1"));

  // A connection that turned busy keeps its place; waiting again, it waits from then.
  EXPECT_TRUE(c.Busy("a2"));
  EXPECT_FALSE(c.Open("c3", kC)) << "every connection left is busy";
  c.Waiting("a2");
  c.Waiting("c1");
  c.Waiting("c2");
  c.Waiting("a2");  // a second request came and went
  ASSERT_TRUE(c.Open("c3", kC));
  EXPECT_THAT(c.Taken(), ElementsAre("b1", "a1", "c1"));

  // The taken ones give nothing back twice when they end.
  c.Close("b1");
  c.Close("a1");
  c.Close("c1");
  EXPECT_EQ(c.Count(), 4u);
  c.Close("b2");
  EXPECT_EQ(c.Count(), 3u);
  EXPECT_TRUE(c.Open("b3", kB)) << "a free place is taken without closing anyone";
  EXPECT_EQ(c.Taken().size(), 3u);
}

TEST(ConnectionSlots, AnAddressAtItsShareGivesUpOnlyItsOwnWaitingConnection) {
  Connections c(10, 2);
  ASSERT_TRUE(c.Open("b1", kB));
  c.Waiting("b1");  // waiting longest of all, but another address's
  ASSERT_TRUE(c.Open("a1", kA));
  ASSERT_TRUE(c.Open("a2", kA));
  c.Waiting("a2");

  ASSERT_TRUE(c.Open("a3", kA));
  EXPECT_THAT(c.Taken(), ElementsAre("a2"));
  EXPECT_FALSE(c.Open("a4", kA)) << "a1 and a3 are busy";
  EXPECT_THAT(c.Taken(), ElementsAre("a2"));
  EXPECT_EQ(c.Count(), 3u);
  EXPECT_TRUE(c.Busy("b1"));
}

TEST(ConnectionSlots, AfterThePlacesAreGivenBackNothingIsTaken) {
  Connections c(2, 2);
  ASSERT_TRUE(c.Open("a1", kA));
  ASSERT_TRUE(c.Open("a2", kA));
  c.Close("a1");
  c.Close("a2");
  EXPECT_EQ(c.Count(), 0u);
  ASSERT_TRUE(c.Open("a3", kA));
  ASSERT_TRUE(c.Open("a4", kA));
  EXPECT_THAT(c.Taken(), IsEmpty());
}

}  // namespace
