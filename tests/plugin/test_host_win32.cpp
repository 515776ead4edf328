// The Windows plugin end to end, under the emulator: the DLL is loaded by ordinal as the host
// loads it, and morvane-host.exe drives it over the checked-in fixture archives in both
// character forms, with the DLL taking its zlib from the stand-in Morvane.dll.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "host_expected.h"
#include "host_records.h"

namespace {

// Folder of the running test program, without a trailing separator, so paths don't depend on the
// current directory.
std::wstring Here() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring here(path, n);
    return here.substr(0, here.find_last_of(L"\\/"));
}

// Set up by CMake relative to this program: the host's folder and the fixtures' copy.
std::wstring HostFolder() {
    std::wstring relative;
    // The build passes a narrow path with forward slashes; widening it char by char is enough for
    // ASCII.
    for (const char* c = QUILL_HOST_DIR_FROM_TEST; *c != 0; ++c) {
        relative += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
    }
    return Here() + L"\\" + relative;
}
std::wstring Fixture(const wchar_t* name) {
    return Here() + L"\\fixtures\\" + name;
}

struct HostRun {
    // Stays at this value when the pipe or the process can't be created, so a run that never
    // started matches none of the statuses the tests expect.
    DWORD status = 0xFFFFFFFF;
    std::string output;  // the host's own lines, without the reader's check reports
};

// Runs morvane-host.exe with the given arguments, collects its standard output through a pipe
// until the end, then takes its exit code and tidies the lines for comparison.
HostRun RunHost(const std::wstring& arguments) {
    HostRun run;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return run;
    // Both ends were created inheritable; the child needs just the write end, so the read end is
    // taken back.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    // The program path is quoted because the folder may contain spaces. CreateProcessW may write
    // into its command line, hence the modifiable string.
    std::wstring command = L"\"" + HostFolder() + L"\\morvane-host.exe\" " + arguments;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    // Our copy of the write end must go before reading starts: while it stays open the pipe never
    // reports its end, and the loop below would hang after the child exits.
    CloseHandle(writeEnd);
    if (started) {
        char buffer[4096];
        DWORD got = 0;
        // Drained before waiting for the process, since a child blocked on a full pipe would never
        // exit.
        while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            run.output.append(buffer, got);
        }
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &run.status);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    CloseHandle(readEnd);
    // The C runtime writes text mode: undo the CR of each line, drop the check reports.
    std::string kept;
    std::size_t start = 0;
    while (start < run.output.size()) {
        std::size_t end = run.output.find('\n', start);
        // A last line without a newline is kept too, and gains one below.
        if (end == std::string::npos) end = run.output.size();
        std::string line = run.output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A line is dropped only when the prefix stands at its very start; rfind with position 0
        // looks nowhere else.
        if (line.rfind("torvex assert at file:", 0) != 0) kept += line + "\n";
        start = end + 1;
    }
    run.output = kept;
    return run;
}

// The expected listings are for a host in UTC; the emulator runs in the zone its TZ names,
// so the fixtures' one stamp is shown as this process's zone shows it.
std::string InThisZone(const char* utcListing) {
    FILETIME local;
    FILETIME utc;
    SYSTEMTIME shown;
    // The stamp is taken as local time and then printed as UTC: in UTC it stays 13:25:26, in a
    // zone nine hours ahead it becomes 04:25:26.
    DosDateTimeToFileTime(0x5A8C, 0x6B2D, &local);  // the fixtures' 2025-04-12 13:25:26
    LocalFileTimeToFileTime(&local, &utc);
    FileTimeToSystemTime(&utc, &shown);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u", shown.wYear, shown.wMonth,
                  shown.wDay, shown.wHour, shown.wMinute, shown.wSecond);
    std::string listing = utcListing;
    const std::string fixtureStamp = "2025-04-12 13:25:26";
    // Searching on from at + 1 matters in UTC, where the replacement equals the original and a
    // search from the same place would find it forever.
    for (std::size_t at = listing.find(fixtureStamp); at != std::string::npos;
         at = listing.find(fixtureStamp, at + 1)) {
        listing.replace(at, fixtureStamp.size(), stamp);
    }
    return listing;
}

std::wstring Quoted(const std::wstring& path) {
    return L"\"" + path + L"\"";
}

// The process id keeps runs side by side apart. GetTempPathW ends its result with a backslash, so
// the name is appended directly.
std::wstring MakeTempFolder(const wchar_t* name) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder =
        std::wstring(temp) + name + L"-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

std::string ReadWholeFile(const std::wstring& path) {
    std::string bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    // A text no fixture holds, so a missing file can't pass for an empty one and the failed
    // comparison shows the cause.
    if (file == INVALID_HANDLE_VALUE) return "(missing)";
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

// Does what RepeatedText does, which comes with mkalz and can't be used here. The lines and counts
// passed in must match MixedEntries.
std::string Repeated(const std::string& line, int times) {
    std::string text;
    for (int i = 0; i < times; ++i)
        text += line;
    return text;
}

// Prefixes for the host's arguments. The trailing space separates the switch from the command, and
// an empty first character marks the ANSI form in the tests below.
const wchar_t* FORMS[] = {L"", L"--wide "};

TEST(PluginDll, ExportsItsInfoByOrdinal) {
    // The altered search path makes Windows look for the DLL's own dependencies beside the DLL
    // instead of beside this test program; it calls for a full path, which HostFolder gives.
    HMODULE module = LoadLibraryExW((HostFolder() + L"\\quillmark.dll").c_str(), nullptr,
                                    LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(module, nullptr) << "error " << GetLastError();
    using GetInfoA = std::int32_t (*)(PluginInfo<char>*);
    using GetInfoW = std::int32_t (*)(PluginInfo<char16_t>*);
    FARPROC byOrdinal1 = GetProcAddress(module, MAKEINTRESOURCEA(1));
    FARPROC byOrdinal2 = GetProcAddress(module, MAKEINTRESOURCEA(2));
    ASSERT_NE(byOrdinal1, nullptr);
    ASSERT_NE(byOrdinal2, nullptr);
    // Equal addresses tie ordinal 1 to the A form and ordinal 2 to the W form; swapped ordinals
    // would otherwise hand a caller the wrong character type.
    EXPECT_EQ(byOrdinal1, GetProcAddress(module, "MorvanePluginGetInfoA"));
    EXPECT_EQ(byOrdinal2, GetProcAddress(module, "MorvanePluginGetInfoW"));
    PluginInfo<char> a{};
    PluginInfo<char16_t> w{};
    EXPECT_EQ(reinterpret_cast<GetInfoA>(reinterpret_cast<void*>(byOrdinal1))(&a), 1);
    EXPECT_EQ(reinterpret_cast<GetInfoW>(reinterpret_cast<void*>(byOrdinal2))(&w), 1);
    EXPECT_STREQ(a.displayName, "Quillmark");
    EXPECT_EQ(std::u16string(w.displayName), u"Quillmark");
    EXPECT_EQ(a.versionCode, 0x01000500u);
    FreeLibrary(module);
}

TEST(HostWin32, ListsEveryFixtureInBothForms) {
    struct Case {
        const wchar_t* archive;
        DWORD status;
        const char* listing;
    };
    // The damaged archive still lists its two entries with status 0, while a missing one gives
    // status 3 and no lines.
    const Case cases[] = {
        {L"mixed.alz", 0, MIXED_LISTING},
        {L"set.alz", 0, MIXED_LISTING},
        {L"damaged.alz", 0, DAMAGED_LISTING},
        {L"crc.alz", 0, CRC_LISTING},
        {L"missing.alz", 3, ""},
    };
    for (const wchar_t* form : FORMS) {
        for (const Case& c : cases) {
            // The pointer difference is the case's index, so a failure in crc.alz is traced as 3.
            SCOPED_TRACE(std::string(form[0] ? "wide " : "ANSI ") + std::to_string(&c - cases));
            const HostRun run = RunHost(form + std::wstring(L"list ") + Quoted(Fixture(c.archive)));
            EXPECT_EQ(run.status, c.status);
            EXPECT_EQ(run.output, InThisZone(c.listing));
        }
    }
}

// A multi-volume set under a folder whose name is not ASCII (but is in the ANSI code page:
// the reader opens volumes with the 8-bit file functions, as the host's own code does).
TEST(HostWin32, ExtractsAVolumeSetUnderANonAsciiFolder) {
    for (const wchar_t* form : FORMS) {
        SCOPED_TRACE(form[0] ? "wide" : "ANSI");
        // A folder for each form, so files left by the ANSI run can't satisfy the checks of the
        // wide one.
        const std::wstring folder = MakeTempFolder(form[0] ? L"\u00e4rchiv-w" : L"\u00e4rchiv-a");
        // All three volumes are copied side by side, yet the command below names just set.alz: the
        // later ones have to be found from it.
        for (const wchar_t* volume : {L"set.alz", L"set.a00", L"set.a01"}) {
            ASSERT_TRUE(
                CopyFileW(Fixture(volume).c_str(), (folder + L"\\" + volume).c_str(), FALSE));
        }
        const std::wstring out = folder + L"\\out";
        CreateDirectoryW(out.c_str(), nullptr);
        const HostRun run = RunHost(form + std::wstring(L"extract ") +
                                    Quoted(folder + L"\\set.alz") + L" " + Quoted(out));
        EXPECT_EQ(run.status, 0u);
        EXPECT_EQ(run.output, MIXED_VERDICTS);
        // The test creates out but not the Korean folder inside it, so this also shows that
        // extraction made the directory.
        EXPECT_EQ(ReadWholeFile(out + L"\\\ud3f4\ub354\\a-rather-long-stored-name.txt"),
                  "stored\n");
        EXPECT_EQ(ReadWholeFile(out + L"\\sorted.txt"), Repeated("banana bandana ", 300));
        EXPECT_EQ(ReadWholeFile(out + L"\\deflated.txt"), Repeated("the quick brown fox ", 200));
        EXPECT_EQ(ReadWholeFile(out + L"\\\ud55c\uae00.txt"), "Korean\n");
    }
}

TEST(HostWin32, ReportsFailedEntriesAndKeepsTheGoodOnes) {
    for (const wchar_t* form : FORMS) {
        SCOPED_TRACE(form[0] ? "wide" : "ANSI");
        const std::wstring out = MakeTempFolder(form[0] ? L"crc-w" : L"crc-a");
        const HostRun crc = RunHost(form + std::wstring(L"extract ") + Quoted(Fixture(L"crc.alz")) +
                                    L" " + Quoted(out));
        EXPECT_EQ(crc.status, 2u);
        EXPECT_EQ(crc.output, CRC_VERDICTS);
        EXPECT_EQ(ReadWholeFile(out + L"\\ok"), "ok");
        // The entry with the wrong CRC must leave no file behind, not even a partial one, while
        // the sound entry after it is still extracted.
        EXPECT_EQ(GetFileAttributesW((out + L"\\bad.txt").c_str()), INVALID_FILE_ATTRIBUTES);

        // Reuses the same output folder; the entries one and two don't collide with ok. The junk
        // after them doesn't change the status, which stays 0.
        const HostRun damaged = RunHost(form + std::wstring(L"extract ") +
                                        Quoted(Fixture(L"damaged.alz")) + L" " + Quoted(out));
        EXPECT_EQ(damaged.status, 0u);
        EXPECT_EQ(damaged.output, DAMAGED_VERDICTS);
    }
}

}  // namespace
