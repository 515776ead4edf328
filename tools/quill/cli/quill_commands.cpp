#include "quill_commands.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "quill_decode.h"
#include "quill_listing.h"
#include "quill_mount.h"
#include "quill_output.h"
#include "quill_sink.h"
#include "quill_sizes.h"
#include "quill_stdout.h"
#include "quill_text.h"
#include "quill_version.h"
#include "quill_workers.h"

std::uint64_t SelectedBytes(const CommandContext& context) {
    std::uint64_t total = 0;
    for (const ArchiveItem* item : context.selected) {
        if (!item->directory) total = AddSizes(total, item->entry.size);
    }
    return total;
}

bool ProgressWanted(const QuillOptions& options) {
    return !options.quiet && isatty(STDERR_FILENO);
}

void Say(Progress* progress, std::FILE* out, const std::string& text) {
    const auto write = [&] {
        if (out == stderr) std::fflush(stdout);
        const bool written = PutText(out, text + "\n") && std::fflush(out) == 0;
        if (!written && out == stdout) NoteStdoutFailure(WriteFailureErrno());
    };
    if (progress != nullptr) {
        progress->WithLineCleared(write);
    } else {
        write();
    }
}

void RunList(CommandContext* context) {
    const QuillOptions& options = context->options;
    const ListingFormat format = options.json      ? ListingFormat::JSON
                                 : options.verbose ? ListingFormat::VERBOSE
                                                   : ListingFormat::SHORT;
    PrintListing(context->selected, format, options.quiet, stdout, context->archive.incomplete);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) NoteStdoutFailure(WriteFailureErrno());
}

namespace {

// One entry of t --json: the array's lines come out in archive order, so the last file alone
// goes without a comma.
std::string TestResultJson(const ArchiveItem& item, const char* result, const std::string& reason,
                           bool last) {
    return "  {\"name\": \"" + JsonEscape(std::string(item.name)) + "\", \"result\": \"" + result +
           "\", \"reason\": " + (reason.empty() ? "null" : "\"" + JsonEscape(reason) + "\"") + "}" +
           (last ? "" : ",");
}

}  // namespace

void RunTest(CommandContext* context) {
    const bool quiet = context->options.quiet;
    const bool json = context->options.json;
    std::size_t tested = 0;
    std::size_t lastFile = 0;
    for (std::size_t index = 0; index < context->selected.size(); ++index) {
        if (context->selected[index]->directory) continue;
        ++tested;
        lastFile = index;
    }
    if (json) Say(nullptr, stdout, "[");
    Progress progress(ProgressWanted(context->options), SelectedBytes(*context));
    std::atomic<std::size_t> failed{0};
    RunEntries(context, &progress, {}, [&](const EntryJob& job) {
        const ArchiveItem& item = *job.item;
        if (item.directory) return;
        FdSink sink(-1, &progress);
        const DecodeResult result =
            DecodeItem(job.archive, job.item, &context->passwords, job.mayPrompt, &sink);
        const bool last = job.index == lastFile;
        if (result == DecodeResult::OK) {
            if (json) {
                job.report->Out(TestResultJson(item, "ok", "", last));
            } else if (!quiet) {
                job.report->Out("    testing: " + std::string(item.name) + "  OK");
            }
            return;
        }
        ++failed;
        const std::string reason = DecodeFailureText(job.archive, sink, result);
        const int code = DecodeFailureExitCode(job.archive, sink, result);
        job.report->Raise(code);
        const bool skipped = DecodeSkipped(job.archive, sink, result);
        if (json) {
            job.report->Out(TestResultJson(item, skipped ? "skipped" : "failed", reason, last));
        } else if (quiet) {
            job.report->Err("quill: " + std::string(item.name) + ": " +
                            (skipped ? "skipped: " : "") + reason);
        } else {
            job.report->Out("    testing: " + std::string(item.name) +
                            (skipped ? "  skipped: " : "  FAILED: ") + reason);
        }
    });
    progress.Clear();
    if (json) {
        Say(nullptr, stdout, "]");
        return;
    }
    // Nothing selected because no NAME matched: that was said, and there is nothing to sum up.
    if (quiet || (tested == 0 && context->status.Code() == EXIT_NO_MATCH)) return;
    const std::string archive = context->options.archive;
    if (failed == 0) {
        Say(nullptr, stdout,
            "No errors in " + CountOf(tested, "tested entry", "tested entries") + " of " + archive +
                ".");
    } else {
        Say(nullptr, stdout,
            std::to_string(failed.load()) + " of " +
                CountOf(tested, "tested entry", "tested entries") + " of " + archive + " failed.");
    }
}

void RunPrint(CommandContext* context) {
    qm_archive* archive = context->archive.handle.get();
    std::fflush(stdout);
    // Entries go out one after another, so the jobs share the blocks of each large one.
    qm_set_threads(archive, static_cast<unsigned>(context->options.jobs));
    for (ArchiveItem* item : context->selected) {
        if (item->directory) continue;
        FdSink sink(STDOUT_FILENO, nullptr);
        const DecodeResult result = DecodeItem(archive, item, &context->passwords, true, &sink);
        if (result == DecodeResult::OK) continue;
        if (sink.Failed()) {
            // Standard output is gone or full: every later entry would fail the same way.
            NoteStdoutFailure(sink.FailureErrno());
            return;
        }
        context->status.Raise(DecodeFailureExitCode(archive, sink, result));
        Say(nullptr, stderr,
            "quill: " + std::string(item->name) + ": " +
                (DecodeSkipped(archive, sink, result) ? "skipped: " : "") +
                DecodeFailureText(archive, sink, result));
    }
}

namespace {

void RunCommand(const QuillOptions& options, PasswordSource* passwordSource,
                ExitStatus* statusOut) {
    ExitStatus& status = *statusOut;
    PasswordSource& passwords = *passwordSource;
    OpenedArchive archive;
    ArchiveSettings settings;
    settings.charset = options.charset;
    const char* const doing[] = {"", "listing", "testing", "extracting", "printing", ""};
    if (!OpenArchive(options.archive, settings, &archive, &status,
                     doing[static_cast<int>(options.command)])) {
        return;
    }
    const NameRulesOfSelection rules{options.ignoreCase, options.literal};
    CommandContext context{options, archive,
                           SelectItems(&archive, options.names, &status, options.excludes, rules),
                           passwords, status};
    switch (options.command) {
        case QuillCommand::LIST:
            RunList(&context);
            break;
        case QuillCommand::TEST:
            RunTest(&context);
            break;
        case QuillCommand::EXTRACT:
            RunExtract(&context);
            break;
        case QuillCommand::PRINT:
            RunPrint(&context);
            break;
        case QuillCommand::MOUNT:  // runs on its own (RunMount)
        case QuillCommand::NONE:
            break;
    }
}

}  // namespace

namespace {

int RunParsed(QuillOptions* options) {
    // Help and the version read no password, so a descriptor meant for one is left unread.
    if (!options->help && !options->version &&
        (!options->passwordFile.empty() || options->passwordFd >= 0)) {
        std::string error;
        if (!ReadPasswordLine(options->passwordFile, options->passwordFd, &options->password,
                              &error)) {
            ReportError(error);
            return EXIT_USAGE;
        }
        options->hasPassword = true;
    }
    PasswordSource passwords(options->hasPassword, options->password);
    WipeString(&options->password);
    if (options->help) {
        PutText(stdout, QuillHelp(options->command));
        return EXIT_ALL_OK;
    }
    if (options->version) {
        PrintText(stdout, "quill %s\n", QUILL_VERSION);
        return EXIT_ALL_OK;
    }
    // A charset the system lacks is a mistake on the command line, said before anything else
    // (the mount's folder, the archive) is looked at.
    if (qm_check_charset(options->charset.c_str()) != QM_OK) {
        ReportError("unknown charset '" + options->charset + "'");
        return EXIT_USAGE;
    }
    if (options->command == QuillCommand::MOUNT) return RunMount(*options, &passwords);
    if (options->jobs == 0) options->jobs = DefaultJobs();
    ExitStatus status;
    RunCommand(*options, &passwords, &status);
    ShowReaderReports(options->verbose, options->quiet);
    return status.Code();
}

}  // namespace

int RunQuill(QuillOptions* options) {
    ExitStatus status;
    status.Raise(RunParsed(options));
    if (!FinishStdout()) status.Raise(EXIT_DAMAGED);
    return status.Code();
}
