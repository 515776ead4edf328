// What opening an archive found, in words: whether a file with no entries is an archive at
// all, what the damage is when the walk stopped, and which first volume a later one belongs
// to. Every front-end says the same about the same archive, so the words live here once.
#pragma once

#include <string>

#include "torvex.h"

// Whether the archive data begins with the archive signature.
bool StartsLikeAnArchive(CTorvex* reader);

// "damaged archive (REASON)", and when the data ended early, which volume is to blame.
std::string DamageText(const CTorvex& reader);

// For "set.a00" and the like, the first volume of its set when it exists, else "".
std::string FirstVolumeOf(const std::string& path);
