/*
 * Creates a virtual input device through libevdev and writes key events to it. CreateKeyboard
 * hands the open descriptor and the device to one object that holds both, and PressAndRelease
 * works on any EventSink.
 */
#include "tasks/keyboard/keyboard.h"

#include "base/support/text.h"

#include <fcntl.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <linux/input.h>
#include <unistd.h>

#include <cerrno>

namespace apiserver::keyboard {

namespace {

struct EvdevDeleter {
  void operator()(libevdev* d) const { libevdev_free(d); }
};

class UinputKeyboard final : public EventSink {
 public:
  UinputKeyboard(int fd, libevdev_uinput* device) : fd_(fd), device_(device) {}
  ~UinputKeyboard() override {
    // The device goes first: libevdev needs the descriptor open to remove it, and does not close
    // one it was given.
    libevdev_uinput_destroy(device_);
    ::close(fd_);
  }
  UinputKeyboard(const UinputKeyboard&) = delete;
  UinputKeyboard& operator=(const UinputKeyboard&) = delete;

  // A lost heartbeat is harmless and the next one comes anyway, so a failed
  // write is not reported.
  void Write(unsigned type, unsigned code, int value) override {
    (void)libevdev_uinput_write_event(device_, type, code, value);
  }

 private:
  int fd_;
  libevdev_uinput* device_;
};

}  // namespace

errors::Result<std::unique_ptr<EventSink>> CreateKeyboard(const std::string& uinputPath) {
  std::unique_ptr<libevdev, EvdevDeleter> description(libevdev_new());
  if (!description) return errors::Fail("libevdev: out of memory");
  libevdev_set_name(description.get(), std::string(kDeviceName).c_str());
  libevdev_set_id_bustype(description.get(), BUS_VIRTUAL);
  libevdev_set_id_vendor(description.get(), 0x1);
  libevdev_set_id_product(description.get(), 0x1);
  libevdev_enable_event_type(description.get(), EV_KEY);
  // The kernel drops events for undeclared keys, so another key for PressAndRelease must be
  // enabled here too.
  libevdev_enable_event_code(description.get(), EV_KEY, kHeartbeatKey, nullptr);

  int fd = ::open(uinputPath.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return errors::Fail("open " + uinputPath + ": " + support::ErrnoText(errno));
  libevdev_uinput* device = nullptr;
  // The failure is a negative errno, so -13 is told as the text of 13. Nothing owns the descriptor
  // yet, hence the close by hand.
  if (int rc = libevdev_uinput_create_from_device(description.get(), fd, &device); rc < 0) {
    ::close(fd);
    return errors::Fail("uinput " + uinputPath + ": " + support::ErrnoText(-rc));
  }
  return std::make_unique<UinputKeyboard>(fd, device);
}

void PressAndRelease(EventSink& sink, unsigned key) {
  sink.Write(EV_KEY, key, 1);
  // This report ends the key-down's frame, so readers see press and release as separate changes.
  sink.Write(EV_SYN, SYN_REPORT, 0);
  sink.Write(EV_KEY, key, 0);
  sink.Write(EV_SYN, SYN_REPORT, 0);
}

}  // namespace apiserver::keyboard
