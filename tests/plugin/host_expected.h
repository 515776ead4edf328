// What morvane-host prints for the fixture archives of host_fixtures.h, shared by the native
// end-to-end test and the Windows one, which reads the checked-in copies of those archives.
// Times are for a host running in UTC.
#pragma once

// Entry names as the host prints them (UTF-8); the archives store them in CP949.
#define HOST_KOREAN_DIR_UTF8 "\xED\x8F\xB4\xEB\x8D\x94/"      // "폴더/"
#define HOST_KOREAN_NAME_UTF8 "\xED\x95\x9C\xEA\xB8\x80.txt"  // "한글.txt"
#define HOST_LONG_NAME_UTF8 HOST_KOREAN_DIR_UTF8 "a-rather-long-stored-name.txt"

// The mixed archive: a directory, every method, Korean names.
constexpr char MIXED_LISTING[] = "D\t0\t2025-04-12 13:25:26\t" HOST_KOREAN_DIR_UTF8
                                 "\n"
                                 "F\t7\t2025-04-12 13:25:26\t" HOST_LONG_NAME_UTF8
                                 "\n"
                                 "F\t4500\t2025-04-12 13:25:26\tsorted.txt\n"
                                 "F\t4000\t2025-04-12 13:25:26\tdeflated.txt\n"
                                 "F\t7\t2025-04-12 13:25:26\t" HOST_KOREAN_NAME_UTF8 "\n";
constexpr char MIXED_VERDICTS[] =
    "ok " HOST_KOREAN_DIR_UTF8 "\nok " HOST_LONG_NAME_UTF8
    "\nok sorted.txt\nok deflated.txt\nok " HOST_KOREAN_NAME_UTF8 "\n";

// The damaged archive: two entries, then records that don't parse.
constexpr char DAMAGED_LISTING[] =
    "F\t1\t2025-04-12 13:25:26\tone\nF\t1\t2025-04-12 13:25:26\ttwo\n";
constexpr char DAMAGED_VERDICTS[] = "ok one\nok two\n";

// The CRC archive: an entry whose stored CRC is wrong, then a sound one.
constexpr char CRC_LISTING[] =
    "F\t14\t2025-04-12 13:25:26\tbad.txt\nF\t2\t2025-04-12 13:25:26\tok\n";
constexpr char CRC_VERDICTS[] = "failed bad.txt\nok ok\n";
