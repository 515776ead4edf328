// Forced into every translation unit that sees GoogleTest on Windows builds. The toolchain's
// win32 thread model (kept so that the plugin DLL imports no threading runtime) has no
// std::mutex or std::condition_variable, which GoogleTest's Notification is built on. Only
// GoogleTest's own thread helpers use it, and our tests never start a thread, so a flag that
// is waited on by spinning is enough.
#pragma once

#include <atomic>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing {
namespace internal {

class Notification {
  public:
    Notification() : notified_(false) {}
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;

    void Notify() { notified_.store(true); }
    void WaitForNotification() {
        while (!notified_.load()) {
        }
    }

  private:
    std::atomic<bool> notified_;
};

}  // namespace internal
}  // namespace testing
