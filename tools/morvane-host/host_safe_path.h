// Entry names come from the archive, so they are untrusted: they decide where a file lands.
//
// Refusing rather than stripping is deliberate, and differs from quill: the stand-in exists to
// drive the plugin in tests, where a hostile name should show as a failed entry (exit 2), not
// as a file that landed somewhere else under a changed name. Nobody depends on it to recover
// data; quill, the user's unpacker, strips and reports instead (see quill_paths.h). It also
// runs on Windows, hence the refusal of ':' (streams and devices).
#pragma once

#include <string>
#include <vector>

// Splits an entry name into path components that stay inside the extraction folder.
// Backslashes and slashes both separate; a leading separator or drive letter is dropped, as
// are empty and "." components. Returns false, leaving *components empty, for a name with a
// ".." component, with a ':' anywhere else (a Windows stream or device), or with nothing left.
bool HostSafeComponents(const std::u16string& name, std::vector<std::u16string>* components);
