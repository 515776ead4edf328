// `quill c` through libarchive's writer. Every file entry is first decoded into a spool file
// of its own and checked there: the CRC-32 and the size are only known once the whole entry
// has decoded, and by then a writer fed straight from the decoder would have framed the bytes
// with a CRC of its own, passing damaged data off as sound. So an entry that fails is left out
// of OUT, reported, and the exit code says so; what OUT holds is sound. The spool keeps memory
// bounded whatever the entry's size; it has no name, so nothing is left behind.
//
// Names go through the library's cleaning, as `x` extracts them, so OUT carries no root, no
// drive and no "..": a reader that unpacks it can't be led outside its folder.
//
// libarchive's pax writer (3.6) crashes in the C locale on a name beyond ASCII; the writing is
// done with the thread switched to C.UTF-8, which leaves the rest of the process as it was.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "quill_convert.h"
#include "quill_decode.h"
#include "quill_dos_time.h"
#include "quill_listing.h"
#include "quill_output.h"
#include "quill_paths.h"
#include "quill_sink.h"

namespace {

constexpr std::size_t COPY_BYTES = 256 * 1024;

class ThreadLocale {
  public:
    ThreadLocale() : utf8_(newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0))) {
        if (utf8_ != static_cast<locale_t>(0)) previous_ = uselocale(utf8_);
    }
    ~ThreadLocale() {
        if (utf8_ == static_cast<locale_t>(0)) return;
        uselocale(previous_);
        freelocale(utf8_);
    }
    ThreadLocale(const ThreadLocale&) = delete;
    ThreadLocale& operator=(const ThreadLocale&) = delete;

  private:
    locale_t utf8_;
    locale_t previous_ = static_cast<locale_t>(0);
};

struct WriterFree {
    void operator()(archive* writer) const { archive_write_free(writer); }
};
struct EntryFree {
    void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

// An unnamed file under TMPDIR (or /tmp) that holds one entry at a time.
UniqueFd MakeSpool(std::string* error) {
    const char* folder = std::getenv("TMPDIR");
    std::string pattern =
        std::string(folder != nullptr && *folder ? folder : "/tmp") + "/quill-spool-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    UniqueFd fd(mkstemp(name.data()));
    if (fd.Get() < 0) {
        *error = pattern + ": " + std::strerror(errno);
        return fd;
    }
    unlink(name.data());
    return fd;
}

class Converter {
  public:
    explicit Converter(CommandContext* context)
        : context_(*context),
          options_(context->options),
          progress_(ProgressWanted(context->options), SelectedBytes(*context)) {}

    void Run() {
        const bool toStdout = options_.output == "-";
        std::string error;
        UniqueFd spool = MakeSpool(&error);
        if (spool.Get() < 0) return Fatal("can't make a spool file: " + error);
        spool_ = spool.Get();
        if (!toStdout && !OpenOut(&error)) return Fatal(options_.output + ": " + error);

        const ThreadLocale utf8;
        writer_.reset(archive_write_new());
        if (!writer_) return Fatal("out of memory");
        if (options_.format == ConvertFormat::ZIP) {
            archive_write_set_format_zip(writer_.get());
            archive_write_set_format_option(writer_.get(), "zip", "hdrcharset", "UTF-8");
            // A zip is read from its end: no padding after the central directory.
            archive_write_set_bytes_in_last_block(writer_.get(), 1);
        } else {
            archive_write_set_format_pax_restricted(writer_.get());
            archive_write_set_format_option(writer_.get(), "pax", "hdrcharset", "UTF-8");
        }
        const int fd = toStdout ? STDOUT_FILENO : out_.Get();
        if (archive_write_open_fd(writer_.get(), fd) != ARCHIVE_OK) return WriterFailed();
        qm_set_threads(context_.archive.handle.get(), static_cast<unsigned>(options_.jobs));
        for (const ArchiveItem* item : context_.selected) {
            if (!Add(*item)) return WriterFailed();
        }
        if (archive_write_close(writer_.get()) != ARCHIVE_OK) return WriterFailed();
        writer_.reset();
        if (!toStdout && close(out_.Release()) != 0) {
            return Fatal(options_.output + ": " + std::strerror(errno));
        }
        progress_.Clear();
        Summary();
    }

  private:
    bool OpenOut(std::string* error) {
        struct stat archiveStat {};
        struct stat outStat {};
        if (stat(options_.archive.c_str(), &archiveStat) == 0 &&
            stat(options_.output.c_str(), &outStat) == 0 && archiveStat.st_dev == outStat.st_dev &&
            archiveStat.st_ino == outStat.st_ino) {
            *error = "is the archive itself";
            return false;
        }
        const int exclusive = options_.overwrite == Overwrite::ALWAYS ? O_TRUNC : O_EXCL;
        out_ = UniqueFd(
            open(options_.output.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | exclusive, 0666));
        if (out_.Get() >= 0) {
            madeOut_ = true;
            return true;
        }
        *error = errno == EEXIST ? "exists already; -o overwrites it" : std::strerror(errno);
        return false;
    }

    void Fatal(const std::string& text) {
        progress_.Clear();
        ReportError(text);
        context_.status.Raise(EXIT_DAMAGED);
        writer_.reset();
        if (madeOut_) {
            out_.Reset();
            unlink(options_.output.c_str());
        }
    }

    void WriterFailed() {
        const char* reason = writer_ ? archive_error_string(writer_.get()) : nullptr;
        Fatal((options_.output == "-" ? std::string("standard output") : options_.output) +
              ": can't write: " + (reason != nullptr ? reason : "unknown error"));
    }

    void LeftOut(const ArchiveItem& item, const std::string& reason, int code) {
        context_.status.Raise(code);
        ++leftOut_;
        Say(&progress_, stderr, "quill: " + std::string(item.name) + ": " + reason + "; left out");
    }

    // False only when the writer itself failed, which ends the run.
    bool Add(const ArchiveItem& item) {
        const CleanPath path = CleanEntryPath(item.name.data(), false, NameRules::POSIX);
        if (path.components.empty()) {
            if (path.Stripped() || path.Renamed() || !item.directory) {
                LeftOut(item, "no usable path is left", EXIT_WARNING);
            }
            return true;
        }
        if (path.Stripped() || path.Renamed()) {
            context_.status.Raise(EXIT_WARNING);
            Say(&progress_, stderr,
                "quill: " + std::string(item.name) + ": " + DescribeChanges(path) +
                    "; written as " + path.joined);
        }
        std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
        if (!entry) return false;
        // Read-only files stay read-only; the rest is what a user's umask usually gives. A
        // folder stays writable, or a reader that made it first could not fill it.
        const bool readOnly = (item.entry.attributes & QM_ATTRIBUTE_READ_ONLY) != 0;
        std::time_t mtime = 0;
        if (DosTimeToUnix(item.entry.dos_time, &mtime)) {
            archive_entry_set_mtime(entry.get(), mtime, 0);
        }
        if (item.directory) {
            archive_entry_set_pathname_utf8(entry.get(), (path.joined + "/").c_str());
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            archive_entry_set_perm(entry.get(), 0755);
            if (archive_write_header(writer_.get(), entry.get()) < ARCHIVE_WARN) return false;
            ++written_;
            return true;
        }
        std::uint64_t size = 0;
        if (!Spool(item, &size)) return true;
        archive_entry_set_pathname_utf8(entry.get(), path.joined.c_str());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), readOnly ? 0444 : 0644);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
        if (archive_write_header(writer_.get(), entry.get()) < ARCHIVE_WARN) return false;
        if (!CopySpool(size)) return false;
        if (archive_write_finish_entry(writer_.get()) < ARCHIVE_WARN) return false;
        ++written_;
        return true;
    }

    // Decodes the entry into the spool; false (reported) when it is not sound.
    bool Spool(const ArchiveItem& item, std::uint64_t* size) {
        qm_archive* archive = context_.archive.handle.get();
        if (ftruncate(spool_, 0) != 0 || lseek(spool_, 0, SEEK_SET) != 0) {
            LeftOut(item, std::string("spool file: ") + std::strerror(errno), EXIT_DAMAGED);
            return false;
        }
        FdSink sink(spool_, &progress_);
        HandleSource source(archive, item.index);
        const DecodeResult result = DecodeItem(&source, &item, &context_.passwords, true, &sink);
        if (result != DecodeResult::OK) {
            LeftOut(item, DecodeFailureText(source, sink, result),
                    DecodeFailureExitCode(source, sink, result));
            return false;
        }
        *size = sink.Written();
        return lseek(spool_, 0, SEEK_SET) == 0;
    }

    bool CopySpool(std::uint64_t size) {
        std::vector<char> buffer(COPY_BYTES);
        std::uint64_t left = size;
        while (left > 0) {
            const ssize_t n = read(spool_, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            const std::size_t got = static_cast<std::size_t>(n);
            if (archive_write_data(writer_.get(), buffer.data(), got) < 0) return false;
            left -= got;
        }
        return true;
    }

    void Summary() {
        if (options_.quiet) return;
        const std::string where = options_.output == "-" ? "standard output" : options_.output;
        std::string text = "Wrote " + CountOf(written_, "entry", "entries") + " of " +
                           options_.archive + " to " + where;
        if (leftOut_ != 0) text += "; " + std::to_string(leftOut_) + " left out";
        Say(nullptr, stderr, text + ".");
    }

    CommandContext& context_;
    const QuillOptions& options_;
    Progress progress_;
    std::unique_ptr<archive, WriterFree> writer_;
    UniqueFd out_;
    bool madeOut_ = false;
    int spool_ = -1;
    std::size_t written_ = 0;
    std::size_t leftOut_ = 0;
};

}  // namespace

bool ConvertAvailable() {
    return true;
}

void RunConvert(CommandContext* context) {
    Converter(context).Run();
}
