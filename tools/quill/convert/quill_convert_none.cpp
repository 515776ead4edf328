// quill without the archive writer (Windows, a cross build, or a machine without libarchive):
// the command exists and says so, as the mount does without FUSE.
#include "quill_convert.h"

bool ConvertAvailable() {
    return false;
}

// Never reached: RunQuill asks ConvertAvailable before the archive is opened.
void RunConvert(CommandContext* context) {
    context->status.Raise(EXIT_USAGE);
}
