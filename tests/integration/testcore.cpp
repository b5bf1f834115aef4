/*
 * Plays the answering side of a file exchange in one folder, on a thread of its own. Each round
 * takes a request file, records its text, copies the current answer and, after that answer's
 * delay, writes the photo and then the response. The answer and the request list are shared with
 * the test's thread under one mutex, so an answer has to be set before its request is taken.
 */
#include "testcore.h"

#include <png.h>

#include <fstream>
#include <sstream>

namespace fixture {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// thread_ is the last member, so the mutex, answer and list exist before run() can use them.
TestCore::TestCore(fs::path dir) : dir_(std::move(dir)), thread_([this](std::stop_token s) { run(s); }) {}

TestCore::~TestCore() {
  thread_.request_stop();
  thread_.join();
}

void TestCore::SetAnswer(Answer a) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(a);
}

std::vector<std::string> TestCore::Requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::string TestCore::Photo(unsigned seed, unsigned w, unsigned h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  // Noise, which no compression shrinks: the file is about 3 * w * h bytes.
  std::uint32_t x = seed * 2654435761U + 1;
  for (png_byte& p : pixels) {
    x = x * 1664525U + 1013904223U;
    p = static_cast<png_byte>(x >> 24);
  }
  png_alloc_size_t size = 0;
  // Without a buffer this call only stores the needed byte count in size, which the second call's
  // buffer is made from.
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
  std::string out(size, '\0');
  png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
  out.resize(size);
  return out;
}

void TestCore::WriteAtomically(const fs::path& path, const std::string& content) {
  fs::path temp = path;
  temp += ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << content;
  }
  fs::rename(temp, path);
}

void TestCore::WriteInTwoSteps(const fs::path& path, const std::string& content, std::chrono::milliseconds pause) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // The flush puts the first half in the file before the pause; 5 bytes split into 2 and 3.
  out << content.substr(0, content.size() / 2) << std::flush;
  std::this_thread::sleep_for(pause);
  out << content.substr(content.size() / 2);
}

void TestCore::WriteAutomeasure(const std::string& content) const {
  WriteAtomically(dir_ / "automesure.json", content);
}

void TestCore::run(std::stop_token stop) {
  const fs::path request = dir_ / "request.json";
  const fs::path taken = dir_ / "request.taken";
  while (!stop.stop_requested()) {
    std::error_code ec;
    // Fails while there is no request, so it doubles as the poll.
    fs::rename(request, taken, ec);
    if (ec) {
      std::this_thread::sleep_for(2ms);
      continue;
    }
    std::stringstream text;
    text << std::ifstream(taken).rdbuf();
    fs::remove(taken, ec);
    Answer a;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(text.str());
      // A copy, so a later SetAnswer cannot change this reply and the delay runs without the lock.
      a = answer_;
    }
    if (!a.response) continue;
    auto due = std::chrono::steady_clock::now() + a.delay;
    while (!stop.stop_requested() && std::chrono::steady_clock::now() < due) std::this_thread::sleep_for(5ms);
    if (stop.stop_requested()) return;
    if (a.photo) WriteAtomically(dir_ / "photo.png", *a.photo);
    if (a.splitPause.count() > 0) {
      WriteInTwoSteps(dir_ / "response.json", *a.response, a.splitPause);
      continue;
    }
    WriteAtomically(dir_ / "response.json", *a.response);
  }
}

}  // namespace fixture
