/*
 * Takes a parsed command line to its exit code. RunQuill calls RunParsed, which reads the
 * password, answers help and version, refuses a charset or stream that can't work, then hands over
 * to RunMount or RunCommand. RunCommand opens the archive, as a file or a stream, and puts it with
 * the selection, passwords and exit status into a CommandContext for the chosen command. A file's
 * entries are selected before the command starts; a stream's are chosen as they arrive, so the
 * context's selection is empty then. Failed writes to standard output are noted where they happen,
 * and RunQuill asks FinishStdout about them last.
 */
#include "quill_commands.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "quill_convert.h"
#include "quill_decode.h"
#include "quill_listing.h"
#include "quill_mount.h"
#include "quill_output.h"
#include "quill_sink.h"
#include "quill_sizes.h"
#include "quill_stdout.h"
#include "quill_stream_system.h"
#include "quill_text.h"
#include "quill_version.h"
#include "quill_workers.h"

std::uint64_t SelectedBytes(const CommandContext& context) {
    // The selection of a stream is empty at this point, so adding it up would give a total of 0
    // rather than an unknown one.
    if (context.archive.stream) return Progress::UNKNOWN_TOTAL;
    std::uint64_t total = 0;
    for (const ArchiveItem* item : context.selected) {
        if (!item->directory) total = AddSizes(total, item->entry.size);
    }
    return total;
}

bool ProgressWanted(const QuillOptions& options) {
    // Standard error is what must be a terminal: with "quill t a.alz > log" the progress can still
    // be shown while the lines go to the file.
    return !options.quiet && isatty(STDERR_FILENO);
}

void Say(Progress* progress, std::FILE* out, const std::string& text) {
    const auto write = [&] {
        // Text still buffered for standard output goes first, so that when both end on one
        // terminal the message comes after the lines written before it.
        if (out == stderr) std::fflush(stdout);
        // The flush belongs to the test: stdio may accept the text into its buffer and meet a full
        // disk only when it is flushed. A line lost on standard error is not noted, as it changes
        // no result.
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
    // --json wins when -v is given too.
    const ListingFormat format = options.json      ? ListingFormat::JSON
                                 : options.verbose ? ListingFormat::VERBOSE
                                                   : ListingFormat::SHORT;
    if (context->archive.stream) {
        Listing listing(format, options.quiet, stdout);
        // Returning true asks for the next entry. The string that comes back is the reason the
        // stream was incomplete, which End needs to close the listing, so it can't be called
        // before the loop is over.
        const std::string incomplete =
            ForEachStreamed(context, [&](ArchiveItem* item, std::size_t) {
                listing.Add(*item);
                return true;
            });
        // A stream that was no archive at all gets no listing, as a file gets none.
        if (!context->archive.nothingRead) listing.End(incomplete);
    } else {
        PrintListing(context->selected, format, options.quiet, stdout, context->archive.incomplete);
    }
    // ferror catches a write that failed earlier while the listing was printed, since the last
    // flush can succeed even so.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) NoteStdoutFailure(WriteFailureErrno());
}

namespace {

// One entry of t --json, without the comma that all but the last file's line end with.
std::string TestResultJson(const ArchiveItem& item, const char* result, const std::string& reason) {
    // An empty reason becomes a bare null, any other a quoted string: a good a.txt gives {"name":
    // "a.txt", "result": "ok", "reason": null}.
    return "  {\"name\": \"" + JsonEscape(std::string(item.name)) + "\", \"result\": \"" + result +
           "\", \"reason\": " + (reason.empty() ? "null" : "\"" + JsonEscape(reason) + "\"") + "}";
}

}  // namespace

void RunTest(CommandContext* context) {
    const bool quiet = context->options.quiet;
    const bool json = context->options.json;
    const bool streamed = context->archive.stream != nullptr;
    // The last file, not the last entry, goes without a comma: for a.txt, dir/, b.txt, sub/ this
    // ends as 2. With folders alone it stays 0, which does no harm because folders write no
    // object.
    std::size_t lastFile = 0;
    for (std::size_t index = 0; index < context->selected.size(); ++index) {
        if (!context->selected[index]->directory) lastFile = index;
    }
    // The brackets go out whatever is selected, so a selection without files still gives a valid,
    // empty array.
    if (json) Say(nullptr, stdout, "[");
    // A stream's last entry is known only at its end: each object goes out, with its comma,
    // once the next one has come.
    std::string heldJson;
    const auto outJson = [&](const EntryJob& job, const std::string& object) {
        if (!streamed) {
            job.report->Out(object + (job.index == lastFile ? "" : ","));
            return;
        }
        // For entries A, B and C of a stream, B's arrival writes "A,", C's writes "B,", and C is
        // still held when RunEntries returns, to be written there without a comma.
        if (!heldJson.empty()) job.report->Out(heldJson + ",");
        heldJson = object;
    };
    Progress progress(ProgressWanted(context->options), SelectedBytes(*context));
    std::atomic<std::size_t> tested{0};
    std::atomic<std::size_t> failed{0};
    // Several entries may be tested at once, so the callback counts in atomics and hands its lines
    // and exit codes to job.report instead of printing them itself.
    RunEntries(context, &progress, {}, [&](const EntryJob& job) {
        const ArchiveItem& item = *job.item;
        if (item.directory) return;
        ++tested;
        // With -1 for a descriptor the decoded bytes go to no file; the sink is still needed for
        // the progress and to explain a failure afterwards.
        FdSink sink(-1, &progress);
        const DecodeResult result =
            DecodeItem(job.source, job.item, &context->passwords, job.mayPrompt, &sink);
        if (result == DecodeResult::OK) {
            if (json) {
                outJson(job, TestResultJson(item, "ok", ""));
            } else if (!quiet) {
                job.report->Out("    testing: " + std::string(item.name) + "  OK");
            }
            return;
        }
        // Skipped entries count here as well: of 5 files with one damaged and two lacking a
        // password, the summary says that 3 of 5 failed.
        ++failed;
        const std::string reason = DecodeFailureText(*job.source, sink, result);
        const int code = DecodeFailureExitCode(*job.source, sink, result);
        job.report->Raise(code);
        const bool skipped = DecodeSkipped(*job.source, sink, result);
        if (json) {
            outJson(job, TestResultJson(item, skipped ? "skipped" : "failed", reason));
        } else if (quiet) {
            // -q drops the per-entry lines of standard output, so a failure moves to standard
            // error and gets the "quill: " prefix that messages there carry.
            job.report->Err("quill: " + std::string(item.name) + ": " +
                            (skipped ? "skipped: " : "") + reason);
        } else {
            job.report->Out("    testing: " + std::string(item.name) +
                            (skipped ? "  skipped: " : "  FAILED: ") + reason);
        }
    });
    // The lines below are said without a progress object and so can't clear the progress line
    // themselves; it has to be gone before them.
    progress.Clear();
    if (json) {
        if (!heldJson.empty()) Say(nullptr, stdout, heldJson);
        Say(nullptr, stdout, "]");
        return;
    }
    // Nothing selected because no NAME matched, or no archive in the stream: that was said,
    // and there is nothing to sum up.
    if (quiet || context->archive.nothingRead ||
        (tested == 0 && context->status.Code() == EXIT_NO_MATCH)) {
        return;
    }
    const std::string archive = ArchiveLabel(*context);
    const std::string entries = CountOf(tested, "tested entry", "tested entries");
    if (failed == 0) {
        Say(nullptr, stdout, "No errors in " + entries + " of " + archive + ".");
    } else {
        Say(nullptr, stdout,
            std::to_string(failed.load()) + " of " + entries + " of " + archive + " failed.");
    }
}

void RunPrint(CommandContext* context) {
    // The entries' data is written straight to the descriptor, past stdio's buffer. Whatever is
    // still in that buffer must leave first or it would land in the middle of the data.
    std::fflush(stdout);
    // Entries go out one after another, so the jobs share the blocks of each large one.
    qm_archive* archive = context->archive.handle.get();
    if (archive != nullptr) qm_set_threads(archive, static_cast<unsigned>(context->options.jobs));
    // False once standard output is gone or full: every later entry would fail the same way.
    const auto print = [&](ArchiveItem* item, EntrySource* source) {
        if (item->directory) return true;
        FdSink sink(STDOUT_FILENO, nullptr);
        // The fourth argument allows a password prompt. RunTest passes job.mayPrompt there, but
        // here one entry is decoded at a time, so no other job can be in the way.
        const DecodeResult result = DecodeItem(source, item, &context->passwords, true, &sink);
        if (result == DecodeResult::OK) return true;
        // A failed sink is asked about before anything is said of the entry: the output broke, not
        // the archive, so the entry must not be reported as damaged.
        if (sink.Failed()) {
            NoteStdoutFailure(sink.FailureErrno());
            return false;
        }
        context->status.Raise(DecodeFailureExitCode(*source, sink, result));
        Say(nullptr, stderr,
            "quill: " + std::string(item->name) + ": " +
                (DecodeSkipped(*source, sink, result) ? "skipped: " : "") +
                DecodeFailureText(*source, sink, result));
        // A bad entry has raised the exit code and been reported; the entries after it are still
        // printed.
        return true;
    };
    if (context->archive.stream) {
        // One source serves the whole stream, which is read once from front to back. An archive
        // opened as a file gets a new source per entry, made from the entry's index.
        StreamSource source(context->archive.stream.get());
        ForEachStreamed(context,
                        [&](ArchiveItem* item, std::size_t) { return print(item, &source); });
        return;
    }
    for (ArchiveItem* item : context->selected) {
        HandleSource source(archive, item->index);
        if (!print(item, &source)) return;
    }
}

std::string ArchiveLabel(const CommandContext& context) {
    return context.archive.stream ? context.archive.label : context.options.archive;
}

std::string ForEachStreamed(CommandContext* context,
                            const std::function<bool(ArchiveItem* item, std::size_t index)>& each) {
    const QuillOptions& options = context->options;
    return ForEachStreamed(&context->archive, options.names, &context->status, options.excludes,
                           {options.ignoreCase, options.literal}, each);
}

namespace {

void RunCommand(const QuillOptions& options, PasswordSource* passwordSource,
                ExitStatus* statusOut) {
    ExitStatus& status = *statusOut;
    PasswordSource& passwords = *passwordSource;
    OpenedArchive archive;
    ArchiveSettings settings;
    settings.charset = options.charset;
    settings.sayCharset = options.verbose;
    // The index is the number behind QuillCommand, so these words must stand in the order of that
    // enum. A command added or moved there needs the same change here, or messages would name the
    // wrong work.
    const char* const doing[] = {"",         "listing", "testing",   "extracting",
                                 "printing", "",        "converting"};
    const bool streamed = NamesAStream(options.archive);
    if (streamed ? !OpenStreamedArchive(options.archive, settings, &archive, &status)
                 : !OpenArchive(options.archive, settings, &archive, &status,
                                doing[static_cast<int>(options.command)])) {
        return;
    }
    // The context below refers to the archive, passwords and status rather than holding them, so
    // it must not outlive this call.
    const NameRulesOfSelection rules{options.ignoreCase, options.literal};
    // A stream's entries are chosen as they come.
    CommandContext context{
        options, archive,
        streamed ? std::vector<ArchiveItem*>{}
                 : SelectItems(&archive, options.names, &status, options.excludes, rules),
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
        case QuillCommand::CONVERT:
            RunConvert(&context);
            break;
        case QuillCommand::MOUNT:  // runs on its own (RunMount)
        case QuillCommand::NONE:
            break;
    }
}

}  // namespace

namespace {

// What a stream cannot give a command: the mount and c read entries in any order, and x -s
// must see every name before it starts. "" when the command can have its archive streamed.
std::string StreamRefusal(const QuillOptions& options) {
    const bool command = options.command == QuillCommand::MOUNT ||
                         options.command == QuillCommand::CONVERT ||
                         (options.command == QuillCommand::EXTRACT && options.ownFolder);
    if (!command || !NamesAStream(options.archive)) return "";
    const std::string what = options.command == QuillCommand::MOUNT     ? "mount"
                             : options.command == QuillCommand::CONVERT ? "c"
                                                                        : "x -s";
    const std::string why = options.command == QuillCommand::EXTRACT
                                ? "needs every entry's name before it starts"
                                : "reads the entries in any order";
    const std::string archive = options.archive == "-" ? "standard input" : options.archive;
    // For "quill c - out.zip" this gives "c: reads the entries in any order, and standard input is
    // a stream, read once from front to back; save it to a file and give that".
    return what + ": " + why + ", and " + archive +
           " is a stream, read once from front to back; save it to a file and give that" +
           (options.command == QuillCommand::EXTRACT ? ", or leave out -s" : "");
}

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
    // The source has to be built before the password is wiped from the options, and the wipe comes
    // before the returns for help, version and usage errors below, so those paths leave no
    // password in the options either.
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
    const char* charset = options->charset.empty() ? nullptr : options->charset.c_str();
    if (qm_check_charset(charset) != QM_OK) {
        ReportError("unknown charset '" + options->charset + "'");
        return EXIT_USAGE;
    }
    if (const std::string refusal = StreamRefusal(*options); !refusal.empty()) {
        ReportError(refusal);
        return EXIT_USAGE;
    }
    if (options->command == QuillCommand::MOUNT) return RunMount(*options, &passwords);
    if (options->command == QuillCommand::CONVERT && !ConvertAvailable()) {
        ReportError("c: this quill was built without the zip and tar writer (libarchive)");
        return EXIT_USAGE;
    }
    // 0 means that -T was not given, as the parser accepts no number below 1. A mount has returned
    // by now and gets no default from here.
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
    // This is asked after help and version too, so "quill --help" into a full disk does not end as
    // a success. Raise keeps the higher code: a run that ended with 82 stays at 82 when the output
    // fails as well.
    if (!FinishStdout()) status.Raise(EXIT_DAMAGED);
    return status.Code();
}
