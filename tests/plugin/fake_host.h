// An in-process host for the plugin's tests. The host's services take no object pointer, so
// the fake keeps its state in one global FakeHost that each test resets. Files live in
// memory by name; the text conversions are plain widening and narrowing of ASCII, enough for
// the boundary's rules, with switches that make them misbehave the way a host may.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host_records.h"

struct FakeHost {
    std::map<std::string, std::vector<std::uint8_t>> files;  // by 8-bit or narrowed wide name
    bool readFails = false;
    bool wideNames = false;  // hostOpenFile receives wide names (the wide form was registered)

    // Calls seen.
    std::vector<const void*> registered;
    std::vector<const void*> openedNames;
    int openCount = 0;
    int closeCount = 0;

    // hostWideToAnsi: write the whole capacity without a terminator, or write nothing.
    bool wideToAnsiFillsCapacity = false;
    bool wideToAnsiWritesNothing = false;
    // hostAnsiToWide writes no terminator (the real service need not).
    bool ansiToWideTerminates = true;

    HostServices services{};
    HostObject object{};
    HostRecord record{};

    // Resets everything and points record -> object -> services.
    void Reset();
};

extern FakeHost fakeHost;

// Narrows an ASCII wide string, as the fake's services see names.
std::string Narrow(const char16_t* text);
