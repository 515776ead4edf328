// One progress line on standard error for `t` and `x`, and only when it helps: on a terminal,
// without -q, and once the work has taken about a second (short runs stay quiet). The line
// is redrawn in place a few times a second; Clear() takes it away before any other line is
// printed, so messages never land in the middle of it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

class Progress {
  public:
    using Clock = std::function<double()>;  // seconds, monotonic

    // A disabled progress does nothing at all.
    Progress(bool enabled, std::uint64_t totalBytes, Clock clock = SteadySeconds,
             std::FILE* out = stderr);

    void Add(std::uint64_t bytes);
    void Clear();

    static double SteadySeconds();

  private:
    void Draw(double now);

    bool enabled_;
    std::uint64_t total_;
    std::uint64_t done_ = 0;
    Clock clock_;
    std::FILE* out_;
    double start_;
    double lastDraw_ = -1;
    bool shown_ = false;
};

// "12.3 MiB", "512 B".
std::string FormatBytes(double bytes);
