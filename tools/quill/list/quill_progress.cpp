#include "quill_progress.h"

#include <chrono>
#include <thread>

#include "quill_interrupts.h"
#include "quill_text.h"

namespace {
constexpr double DELAY_SECONDS = 1.0;  // nothing before this much work
constexpr double REDRAW_SECONDS = 0.25;
}  // namespace

std::string FormatBytes(double bytes) {
    static const char* const UNITS[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 5) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    if (unit == 0) {
        std::snprintf(text, sizeof text, "%.0f B", bytes);
    } else {
        std::snprintf(text, sizeof text, "%.1f %s", bytes, UNITS[unit]);
    }
    return text;
}

double Progress::SteadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

Progress::Progress(bool enabled, std::uint64_t totalBytes, Clock clock, std::FILE* out)
    : enabled_(enabled), total_(totalBytes), clock_(std::move(clock)), out_(out) {
    start_ = enabled_ ? clock_() : 0;
    if (enabled_) SetLineClearer([this] { ClearOnExit(); });
}

Progress::~Progress() {
    if (enabled_) SetLineClearer(nullptr);
}

void Progress::ClearOnExit() {
    // A redraw blocked on a stopped terminal must not keep the process alive, so the lock is
    // tried for half a second, not waited for; it stays held, as the process is on its way out.
    // Polled with try_lock: a timed lock goes through pthread_mutex_clocklock, which
    // ThreadSanitizer does not see, and the line's later uses would all look like races.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (!lineLock_.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ClearLocked();
}

void Progress::Add(std::uint64_t bytes) {
    if (!enabled_) return;
    done_ += bytes;
    const double now = clock_();
    if (now - start_ < DELAY_SECONDS) return;
    const std::lock_guard<std::mutex> hold(lineLock_);
    if (now - lastDraw_ < REDRAW_SECONDS) return;
    Draw(now);
}

void Progress::Draw(double now) {
    const std::uint64_t done = done_;
    const double rate = done / (now - start_);
    std::string line = FormatBytes(static_cast<double>(done));
    if (total_ != UNKNOWN_TOTAL) line += " of " + FormatBytes(static_cast<double>(total_));
    if (total_ > 0 && total_ != UNKNOWN_TOTAL) {
        line += " (" + std::to_string(done * 100 / total_) + "%)";
    }
    line += ", " + FormatBytes(rate) + "/s";
    // Spaces rather than an erase escape: a Windows console before Windows 10 shows escapes
    // as text, and a line that only ever grows or shrinks by a few columns needs nothing more.
    const std::size_t width = line.size();
    if (width < shownWidth_) line.append(shownWidth_ - width, ' ');
    PrintText(out_, "\r%s", line.c_str());
    std::fflush(out_);
    lastDraw_ = now;
    shownWidth_ = width;
    shown_ = true;
}

void Progress::Clear() {
    if (!enabled_) return;
    const std::lock_guard<std::mutex> hold(lineLock_);
    ClearLocked();
}

void Progress::WithLineCleared(const std::function<void()>& write) {
    if (!enabled_) {
        write();
        return;
    }
    const std::lock_guard<std::mutex> hold(lineLock_);
    ClearLocked();
    write();
}

void Progress::ClearLocked() {
    if (!shown_) return;
    PutText(out_, "\r" + std::string(shownWidth_, ' ') + "\r");
    std::fflush(out_);
    shown_ = false;
    shownWidth_ = 0;
    lastDraw_ = -1;
}
