// DOS stamps to UTC. The same table runs against the POSIX conversion (here, in two zones set
// through TZ) and against the Win32 and emscripten ones (under the emulator or node, in
// whatever zone it was started with: the CTest entries start it in UTC and in Asia/Seoul), so
// the sides must agree on both the values and the fields they refuse.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform_time.h"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__EMSCRIPTEN__)
#include <emscripten.h>
#endif

namespace {

constexpr std::uint64_t TICKS_PER_SECOND = 10000000ull;
constexpr std::int64_t SECONDS_1601_TO_1970 = 11644473600ll;
constexpr std::uint64_t UNTOUCHED = 0x0123456789ABCDEFull;

struct TimeCase {
    const char* what;
    std::uint16_t date;
    std::uint16_t time;
    bool valid;
    std::int64_t unixSecondsIfUtc;  // the stamp read as UTC
};

const TimeCase CASES[] = {
    {"first DOS instant", 0x0021, 0x0000, true, 315532800},
    {"ordinary stamp", 0x5A8C, 0x6B2D, true, 1744464326},
    {"last DOS instant", 0xFF9F, 0xBF7D, true, 4354819198},
    {"leap day", 0x585D, 0x6000, true, 1709208000},
    {"leap day of a 400th year, 58 s", 0x285D, 0x001D, true, 951782458},
    // Windows allows 29 days in every February and reads the 29th of a common year as 1 March.
    {"29 February of a common year", 0x565D, 0x0000, true, 1677628800},
    {"30 February of a leap year", 0x585E, 0x0000, false, 0},
    {"month 0", 0x5A01, 0x0000, false, 0},
    {"month 13", 0x5BA1, 0x0000, false, 0},
    {"day 0", 0x5A20, 0x0000, false, 0},
    {"31 April", 0x5A9F, 0x0000, false, 0},
    {"hour 24", 0x0021, 0xC000, false, 0},
    {"minute 60", 0x0021, 0x0780, false, 0},
    {"60 seconds", 0x0021, 0x001E, false, 0},
};

struct Zone {
    const char* tz;
    int utcOffsetSeconds;  // east of Greenwich; neither zone has had summer time since 1988
};

const Zone ZONES[] = {{"UTC", 0}, {"Asia/Seoul", 9 * 3600}};

void CheckTable(const Zone& zone) {
    for (const TimeCase& c : CASES) {
        SCOPED_TRACE(std::string(zone.tz) + ": " + c.what);
        std::uint64_t fileTime = UNTOUCHED;
        const bool ok = PlatformDosTimeToUtc(c.date, c.time, &fileTime);
        ASSERT_EQ(ok, c.valid);
        if (!c.valid) {
            EXPECT_EQ(fileTime, UNTOUCHED);
            continue;
        }
        const std::int64_t utc = c.unixSecondsIfUtc - zone.utcOffsetSeconds;
        EXPECT_EQ(fileTime,
                  static_cast<std::uint64_t>(utc + SECONDS_1601_TO_1970) * TICKS_PER_SECOND);
    }
}

#if defined(_WIN32) || defined(__EMSCRIPTEN__)
#if defined(_WIN32)
int ProcessUtcOffsetSeconds() {
    TIME_ZONE_INFORMATION info;
    GetTimeZoneInformation(&info);
    return -static_cast<int>(info.Bias) * 60;
}
#else
EM_JS(int, ProcessUtcOffsetSeconds, (), { return -new Date(2000, 0, 1).getTimezoneOffset() * 60; });
#endif

TEST(PlatformTime, MatchesTheTableInTheZoneTheProcessRunsIn) {
    const int offset = ProcessUtcOffsetSeconds();
    for (const Zone& zone : ZONES) {
        if (zone.utcOffsetSeconds == offset) {
            CheckTable(zone);
            return;
        }
    }
    GTEST_SKIP() << "process zone is UTC" << offset / 3600.0 << ", not one of the table's";
}
#else
TEST(PlatformTime, MatchesTheTableInEachZone) {
    const char* saved = std::getenv("TZ");
    const std::string previous = saved != nullptr ? saved : "";
    for (const Zone& zone : ZONES) {
        setenv("TZ", zone.tz, 1);
        tzset();
        CheckTable(zone);
    }
    if (saved != nullptr) {
        setenv("TZ", previous.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}
#endif

}  // namespace
