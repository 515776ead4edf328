// The archives the end-to-end tests feed to morvane-host. The native test writes them afresh
// with mkalz; the Windows build, which has no mkalz, reads copies checked in under fixtures/
// (written by make_host_fixtures).
#pragma once

#include <string>
#include <vector>

#include "mkalz.h"

std::string RepeatedText(const std::string& line, int times);

// Every method, a directory and Korean names in CP949; the long name comes before shorter
// ones so that a wide name left unterminated would show.
std::vector<mkalz::Entry> MixedEntries();
mkalz::Bytes DamagedArchive();
mkalz::Bytes CrcFailureArchive();

// Writes mixed.alz, the three volumes of set.alz (split from the mixed archive), damaged.alz
// and crc.alz into folder; returns their names.
std::vector<std::string> WriteHostFixtures(const std::string& folder);
