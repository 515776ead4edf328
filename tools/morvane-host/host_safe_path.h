// Entry names come from the archive, so they are untrusted: they decide where a file lands.
#pragma once

#include <string>
#include <vector>

// Splits an entry name into path components that stay inside the extraction folder.
// Backslashes and slashes both separate; a leading separator or drive letter is dropped, as
// are empty and "." components. Returns false, leaving *components empty, for a name with a
// ".." component, with a ':' anywhere else (a Windows stream or device), or with nothing left.
bool HostSafeComponents(const std::u16string& name, std::vector<std::u16string>* components);
