// One progress line on standard error for `t` and `x`, and only when it helps: on a terminal,
// without -q, and once the work has taken about a second (short runs stay quiet). The line
// is redrawn in place a few times a second; Clear() takes it away before any other line is
// printed, so messages never land in the middle of it.
//
// Several workers may add bytes at once: the count is atomic, and whoever finds the line due
// draws it under a lock that WithLineCleared also holds, so a redraw never lands between a
// cleared line and the message that needed it cleared.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

class Progress {
  public:
    using Clock = std::function<double()>;  // seconds, monotonic

    // What a stream's entries will come to is not known before they have come.
    static constexpr std::uint64_t UNKNOWN_TOTAL = UINT64_MAX;

    // A disabled progress does nothing at all.
    Progress(bool enabled, std::uint64_t totalBytes, Clock clock = SteadySeconds,
             std::FILE* out = stderr);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void Add(std::uint64_t bytes);
    void Clear();
    // Clears the line and runs `write` with no redraw in between.
    void WithLineCleared(const std::function<void()>& write);

    static double SteadySeconds();

  private:
    void Draw(double now);
    void ClearLocked();
    // On a signal: waits briefly for a redraw to finish, clears the line and keeps the lock,
    // so no redraw follows while the process ends.
    void ClearOnExit();

    bool enabled_;
    std::uint64_t total_;
    std::atomic<std::uint64_t> done_{0};
    std::mutex lineLock_;  // guards what follows and the line itself
    Clock clock_;
    std::FILE* out_;
    double start_;
    double lastDraw_ = -1;
    bool shown_ = false;
    std::size_t shownWidth_ = 0;  // of the line on the terminal, in bytes
};

// "12.3 MiB", "512 B".
std::string FormatBytes(double bytes);
