// quill without FUSE (Windows, or a build without libfuse3): the command exists and says so.
#include "quill_archive.h"
#include "quill_mount.h"
#include "quill_status.h"

bool MountAvailable() {
    return false;
}

int RunMount(const QuillOptions&, PasswordSource*) {
    ReportError("mount: this quill was built without FUSE (libfuse3)");
    return EXIT_USAGE;
}
