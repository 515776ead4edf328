// `quill c ARCHIVE OUT [NAME...]`: the selected entries rewritten as a ZIP or a pax tar, for
// the many programs that read those and not ALZ. The writer is libarchive's; where it is
// missing (quill.exe, a cross build) the command exists and says so.
#pragma once

#include "quill_commands.h"

// Whether this quill was built with the writer.
bool ConvertAvailable();

void RunConvert(CommandContext* context);
