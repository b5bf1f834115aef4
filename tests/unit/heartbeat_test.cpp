/*
 * Checks the key presses that keep a display awake at two levels. DisplayHeartbeat runs on its own
 * thread against a RecordingSink, which stores each event and its time in a Recorder that the test
 * reads under the same mutex. CreateKeyboard is tried on paths that are not uinput and, where the
 * machine allows it, on the real device, whose events are read back through libevdev.
 */
#include "tasks/keyboard/heartbeat.h"

#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libevdev/libevdev.h>
#include <linux/input.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

using namespace apiserver;

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct Event {
  unsigned type, code;
  int value;
  bool operator==(const Event&) const = default;
};

// Records what the heartbeat writes; shared with the test through the pointer.
struct Recorder {
  std::mutex m;
  std::vector<Event> events;
  std::vector<std::chrono::steady_clock::time_point> at;
};

class RecordingSink final : public keyboard::EventSink {
 public:
  // The recorder is borrowed: the heartbeat owns the sink, while the test keeps the Recorder alive
  // until the task has been joined.
  explicit RecordingSink(Recorder* r) : r_(r) {}
  void Write(unsigned type, unsigned code, int value) override {
    std::lock_guard lock(r_->m);
    r_->events.push_back({type, code, value});
    r_->at.push_back(std::chrono::steady_clock::now());
  }

 private:
  Recorder* r_;
};

// A press is four events: key down (1), a report, key up (0), a report. Tests therefore count in
// fours, so three presses are 12 events.
const std::vector<Event> kOnePress{{EV_KEY, 32, 1}, {EV_SYN, SYN_REPORT, 0}, {EV_KEY, 32, 0}, {EV_SYN, SYN_REPORT, 0}};

// Runs the heartbeat on a recorder until it has written `events` events or
// five seconds have passed, then stops it.
void runHeartbeat(Recorder& rec, std::chrono::milliseconds period, std::size_t events) {
  // Leaving the function destroys the jthread, which requests the stop and joins, so nothing
  // writes to rec once the caller goes on to read it.
  std::jthread task([&rec, period](std::stop_token stop) {
    keyboard::DisplayHeartbeat(
        stop, [&rec] { return std::unique_ptr<keyboard::EventSink>(new RecordingSink(&rec)); }, period);
  });
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(rec.m);
      // This return frees the inner lock before the jthread is joined; a sink waiting in Write for
      // the mutex can then finish, and the join does not deadlock.
      if (rec.events.size() >= events) return;
    }
    std::this_thread::sleep_for(10ms);
  }
}  // stopping the task ends its wait at once

TEST(InputEmulator, FirstPressComesAtOnce) {
  Recorder rec;
  // With a period of an hour, events seen within the five seconds can only belong to the first
  // press.
  runHeartbeat(rec, 1h, 4);
  std::lock_guard lock(rec.m);
  EXPECT_EQ(rec.events, kOnePress);
}

TEST(InputEmulator, PressesFollowEveryPeriod) {
  Recorder rec;
  runHeartbeat(rec, 200ms, 12);
  std::lock_guard lock(rec.m);
  ASSERT_GE(rec.events.size(), 12u);
  for (std::size_t press = 0; press < 3; ++press) {
    SCOPED_TRACE(press);
    std::vector<Event> got(rec.events.begin() + press * 4, rec.events.begin() + press * 4 + 4);
    EXPECT_EQ(got, kOnePress);
    // Compares the first events of neighbouring presses: for press 1 that is at[4] against at[0].
    // Only a lower bound is checked, as a busy machine may make a press late.
    if (press > 0) {
      EXPECT_GE(rec.at[press * 4] - rec.at[press * 4 - 4], 200ms);
    }
  }
}

TEST(InputEmulator, AKeyboardThatCannotBeMadeIsLoggedOnceAndEndsTheTask) {
  int attempts = 0;
  ::testing::internal::CaptureStderr();
  std::jthread task([&attempts](std::stop_token stop) {
    keyboard::DisplayHeartbeat(
        stop,
        [&attempts]() -> errors::Result<std::unique_ptr<keyboard::EventSink>> {
          ++attempts;
          return errors::Fail("open /x/uinput: no such file or directory");
        },
        10ms);
  });
  // No stop is requested before this join, so it returns only if the task gives up by itself.
  task.join();  // returns by itself
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(attempts, 1);
  EXPECT_THAT(log, HasSubstr("Unknown server error : open /x/uinput: no such file or directory\n"));
}

TEST(InputEmulator, CreateKeyboardFailsOnANodeThatIsNotUinput) {
  auto missing = keyboard::CreateKeyboard("/nonexistent/uinput");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "open /nonexistent/uinput: no such file or directory");

  // An ordinary empty file can be opened, so the failure comes from a later step than for the
  // missing path, and its text starts with "uinput" instead of "open".
  auto plain = std::filesystem::temp_directory_path() / ("not-uinput-" + std::to_string(::getpid()));
  {
    std::FILE* f = std::fopen(plain.c_str(), "w");
    std::fclose(f);
  }
  auto notDevice = keyboard::CreateKeyboard(plain);
  std::filesystem::remove(plain);
  ASSERT_FALSE(notDevice);
  EXPECT_THAT(notDevice.error().text, ::testing::StartsWith("uinput " + plain.string() + ": "));
}

// The device node the kernel made for the keyboard, found by its name.
int openDeviceNamed(std::string_view name) {
  for (const auto& entry : std::filesystem::directory_iterator("/dev/input")) {
    if (!entry.path().filename().string().starts_with("event")) continue;
    // Non-blocking, so that a later read with no event waiting returns at once and the caller's
    // loop can count its tries.
    int fd = ::open(entry.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    libevdev* dev = nullptr;
    if (libevdev_new_from_fd(fd, &dev) == 0) {
      bool match = name == libevdev_get_name(dev) && libevdev_has_event_code(dev, EV_KEY, 32);
      libevdev_free(dev);
      // The descriptor is handed over open and the caller must close it; libevdev_free leaves it
      // open.
      if (match) return fd;
    }
    ::close(fd);
  }
  return -1;
}

TEST(InputEmulator, RealUinputDeviceDeliversThePress) {
  if (::access("/dev/uinput", W_OK) != 0) GTEST_SKIP() << "no uinput on this machine";
  auto keyboard = keyboard::CreateKeyboard("/dev/uinput");
  ASSERT_TRUE(keyboard) << keyboard.error().text;
  int fd = -1;
  // The event node appears some time after the device is created, so the search is repeated for
  // about two seconds.
  for (int i = 0; i < 100 && fd < 0; ++i) {
    fd = openDeviceNamed(keyboard::kDeviceName);
    if (fd < 0) std::this_thread::sleep_for(20ms);
  }
  ASSERT_GE(fd, 0) << "no event device named keyboardEmulator";
  libevdev* dev = nullptr;
  ASSERT_EQ(libevdev_new_from_fd(fd, &dev), 0);
  // The reader has to be open before the press, because the kernel hands events only to readers
  // already there.
  keyboard::PressAndRelease(**keyboard, keyboard::kHeartbeatKey);
  std::vector<Event> got;
  for (int i = 0; i < 100 && got.size() < 4; ++i) {
    input_event ev{};
    int rc = libevdev_next_event(dev, LIBEVDEV_READ_FLAG_NORMAL, &ev);
    if (rc == LIBEVDEV_READ_STATUS_SUCCESS)
      got.push_back({ev.type, ev.code, ev.value});
    else
      std::this_thread::sleep_for(10ms);
  }
  libevdev_free(dev);
  ::close(fd);
  EXPECT_EQ(got, kOnePress);
}

}  // namespace
