// `quill mount ARCHIVE DIR`: the archive as a read-only folder, served by FUSE in the
// background (or in the foreground with -f) until it is unmounted or sent SIGTERM.
#pragma once

#include "quill_options.h"
#include "quill_password.h"

// Whether this quill was built with FUSE.
bool MountAvailable();

// Mounts and serves; returns the exit code once the mount has ended (foreground) or was made
// (background, in the process the user started).
int RunMount(const QuillOptions& options, PasswordSource* passwords);
