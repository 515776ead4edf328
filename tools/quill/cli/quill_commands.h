// The four commands over an opened archive, and RunQuill, which parses nothing but runs a
// parsed command line from start to exit code.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "quill_archive.h"
#include "quill_options.h"
#include "quill_password.h"
#include "quill_progress.h"
#include "quill_status.h"

struct CommandContext {
    const QuillOptions& options;
    OpenedArchive& archive;
    std::vector<ArchiveItem*> selected;
    PasswordSource& passwords;
    ExitStatus& status;
};

void RunList(CommandContext* context);
void RunTest(CommandContext* context);
void RunExtract(CommandContext* context);
void RunPrint(CommandContext* context);

// How messages name the archive: its path, or for standard input "standard input".
std::string ArchiveLabel(const CommandContext& context);

// For an archive read as a stream: the entries the command line selects, each handed to `each`
// as it comes (see the ForEachStreamed of quill_archive.h).
std::string ForEachStreamed(CommandContext* context,
                            const std::function<bool(ArchiveItem* item, std::size_t index)>& each);

// Bytes of the selected files, for the progress line (unknown for a stream).
std::uint64_t SelectedBytes(const CommandContext& context);

// Whether t and x may show progress: on a terminal and not quiet.
bool ProgressWanted(const QuillOptions& options);

// A line for the user on `out`, with the progress line out of the way.
void Say(Progress* progress, std::FILE* out, const std::string& text);

// Runs a parsed command line (help and version included); returns the exit code. Takes the
// -P password out of `options`, leaving nothing there.
int RunQuill(QuillOptions* options);
