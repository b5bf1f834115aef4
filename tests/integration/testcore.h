#pragma once
// A measuring core for tests: it takes each request from the request file and
// answers as the test says, at once, late or never, so every timing of the
// exchange can be driven through the real binary.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fixture {

class TestCore {
 public:
  struct Answer {
    std::optional<std::string> response;  // none: stay silent
    std::chrono::milliseconds delay{0};
    std::optional<std::string> photo;  // written before the response
    // Above 0: the response written in place in two halves this far apart,
    // the way a writer without a rename leaves it half done for a while.
    std::chrono::milliseconds splitPause{0};
  };

  // Watches dir/request.json and answers into dir/response.json and dir/photo.png.
  explicit TestCore(std::filesystem::path dir);
  ~TestCore();

  void SetAnswer(Answer a);
  // Every request taken so far, in order.
  std::vector<std::string> Requests();
  // Writes an unprompted reading, whole, by a rename.
  void WriteAutomeasure(const std::string& content) const;

  // A whole PNG photo of w by h pixels of noise drawn from seed (about 3 * w * h
  // bytes), so photos of different seeds differ.
  static std::string Photo(unsigned seed = 0, unsigned w = 32, unsigned h = 24);

  static void WriteAtomically(const std::filesystem::path& path, const std::string& content);
  // Writes content in place: its first half, a pause, then the rest, in one
  // open file.
  static void WriteInTwoSteps(const std::filesystem::path& path, const std::string& content,
                              std::chrono::milliseconds pause);

 private:
  void run(std::stop_token stop);

  std::filesystem::path dir_;
  std::mutex mutex_;
  Answer answer_;
  std::vector<std::string> requests_;
  std::jthread thread_;
};

}  // namespace fixture
