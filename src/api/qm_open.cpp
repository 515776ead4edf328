// Opening an archive, from files or the caller's volumes, and what opening found: the handles,
// their clones, the entry list with converted names. The words an open failure gets are
// quill's, so that every front-end says the same about the same archive.
#include <cstddef>

#include "engine_names.h"
#include "engine_open.h"
#include "platform_file.h"
#include "platform_file_lookup.h"
#include "platform_per_thread.h"
#include "qm_internal.h"
#include "qm_volume_io.h"
#include "reader_error.h"

namespace {

// A failed open usually leaves no handle to hold its message, so the text is kept here. Both open
// functions clear it on entry, so it speaks only of the latest open.
std::string& OpenErrorText() {
    static PerThread<std::string> text;
    return text.Get();
}

// What the last open that failed as damaged found, for qm_open_error_status.
struct DamagedOpen {
    // Cleared at the start of each open and set only on the QM_ERR_DAMAGED path. The other fields
    // keep their old values while it is false, so test it before reading them.
    bool valid = false;
    unsigned volumeCount = 0;
    bool dataEndedEarly = false;
    std::string missingVolume;
    std::string charset;
    std::string reason;
};
DamagedOpen& LastDamagedOpen() {
    static PerThread<DamagedOpen> damaged;
    return damaged.Get();
}

// Whether `field` of a record that begins with struct_size lies inside what the caller gave.
#define QM_HAS_FIELD(record, type, field) \
    ((record)->struct_size >= offsetof(type, field) + sizeof((record)->field))

// Has to run before a path reaches the reader; on platforms other than Windows it does nothing.
void UseUtf8Paths() {
#ifdef _WIN32
    PlatformUseUtf8Names();
#endif
}

// The body of qm_open and qm_open_io: `path` is null for the caller's volumes.
int Open(qm_archive** out, const char* path, std::unique_ptr<VolumeSource> source,
         const qm_options* options) {
    qm_options chosen;
    if (!QmReadOptions(options, &chosen)) return QM_ERR_ARGUMENT;

    auto shared = std::make_shared<QmShared>();
    if (chosen.charset != nullptr) {
        shared->charset = chosen.charset;
        // Tried on a throwaway converter before any volume is opened, so an unknown charset fails
        // without touching the archive.
        if (!NameConverter().Open(shared->charset)) return QM_ERR_CHARSET;
    }
    shared->cacheBytes = chosen.cache_bytes;
    shared->checkHook.report = chosen.check_report;
    shared->checkHook.context = chosen.check_user;
    shared->source = std::move(source);
    shared->owner = std::make_unique<CTorvex>();
    CTorvex& owner = *shared->owner;
    owner.checkHook = shared->checkHook;
    // The owner gets a bare pointer, so the source has to stay in `shared` for as long as the
    // owner lives.
    owner.volumeSource = shared->source.get();

    if (path != nullptr) UseUtf8Paths();
    // A failed open does not return here: entries found before the failure are still worth a
    // partial handle, so the names are converted first and the outcome is sorted out below.
    shared->complete = owner.Open(path != nullptr ? path : "") != 0;
    shared->dataEndedEarly = owner.DataEndedEarly();
    shared->missingVolume = owner.MissingVolume();
    // Without a charset from the caller, the stored names of all entries are fed to the guess, and
    // its answer has to be settled before the converter below is opened.
    if (chosen.charset == nullptr) {
        NameCharsetGuess guess;
        for (const EntryRecord& record : owner.Entries()) {
            if (record.name != nullptr) guess.Add(WholeName(record));
        }
        shared->charset = guess.Charset();
    }
    NameConverter names;
    if (!names.Open(shared->charset)) return QM_ERR_CHARSET;
    shared->nameStarts.reserve(static_cast<std::size_t>(owner.Entries().count));
    std::size_t storedBytes = 0;  // most names convert to as many bytes as they store
    // One byte more per name for its NUL, and one for the empty string of a record without a name:
    // stored lengths 5 and 3 plus one missing name reserve 6 + 4 + 1 = 11 bytes.
    for (const EntryRecord& record : owner.Entries())
        storedBytes += record.name != nullptr ? record.storedNameLength + 1 : 1;
    shared->nameText.reserve(storedBytes);
    std::string name;
    for (const EntryRecord& record : owner.Entries()) {
        const char* stored = record.name != nullptr ? WholeName(record) : "";
        names.ConvertInto(stored, record.name != nullptr ? record.storedNameLength : 0, &name);
        // Offsets rather than pointers, because nameText may still move if conversion makes names
        // longer than reserved. One is pushed per record, in entry order, so an entry's index
        // finds its name: "ab" and "c" begin at 0 and 3.
        shared->nameStarts.push_back(shared->nameText.size());
        shared->nameText.insert(shared->nameText.end(), name.c_str(),
                                name.c_str() + name.size() + 1);
    }

    const std::int32_t error = owner.LastError();
    // The order of these checks decides the result: could not be opened, not an archive, damaged
    // with nothing found, and otherwise a handle, whole or partial.
    if (error == ERR_CANT_OPEN_ARCHIVE && !shared->complete) {
        // The caller's own volumes have no path to examine, so the text stays empty for them.
        if (path != nullptr) OpenErrorText() = PlatformOpenFailureReason(path);
        return QM_ERR_OPEN;
    }
    // The start of the data is looked at only when no entry was found; one entry is proof enough.
    if (owner.Entries().count == 0 && !StartsLikeAnArchive(&owner)) {
        const std::string first = path != nullptr ? FirstVolumeOf(path) : "";
        if (!first.empty()) OpenErrorText() = "it is a later volume of a set: open " + first;
        return QM_ERR_NOT_ALZ;
    }
    // A complete archive with no entries passes this test and gets an ordinary handle.
    if (!shared->complete && owner.Entries().count == 0) {
        OpenErrorText() = DamageText(owner);
        LastDamagedOpen().valid = true;
        LastDamagedOpen().volumeCount = static_cast<unsigned>(owner.VolumeCount());
        LastDamagedOpen().dataEndedEarly = shared->dataEndedEarly;
        LastDamagedOpen().missingVolume = shared->missingVolume;
        LastDamagedOpen().charset = shared->charset;
        LastDamagedOpen().reason = ReaderErrorMessage(error);
        return QM_ERR_DAMAGED;
    }

    // Held by a unique_ptr until release(), so that an exception from the steps below frees the
    // handle and leaves *out null.
    std::unique_ptr<qm_archive> archive(QmNewHandle(shared));
    archive->threads = chosen.threads;
    archive->password.Set(chosen.password, shared->charset);
    if (shared->complete) {
        *out = archive.release();
        return QM_OK;
    }
    OpenErrorText() = DamageText(owner);
    // The two texts differ: the open text describes the damage, the handle's gives the reader's
    // message. The caller owns this handle as it would after QM_OK.
    QmSetResult(archive.get(), QM_WARN_PARTIAL, ReaderErrorMessage(error));
    *out = archive.release();
    return QM_WARN_PARTIAL;
}

}  // namespace

QmShared::~QmShared() {
    // Every reader has ended by now (each holds this); the volumes close before their source.
    access.reset();
    owner.reset();
}

// Starts from the defaults and copies a field only if it lies wholly inside struct_size, so a
// shorter record is still accepted. With struct_size equal to offsetof(qm_options, threads), the
// threads test fails and the default stays.
bool QmReadOptions(const qm_options* options, qm_options* chosen) {
    qm_options_init(chosen);
    if (options == nullptr) return true;
    if (!QM_HAS_FIELD(options, qm_options, struct_size)) return false;
    if (QM_HAS_FIELD(options, qm_options, charset)) chosen->charset = options->charset;
    if (QM_HAS_FIELD(options, qm_options, password)) chosen->password = options->password;
    if (QM_HAS_FIELD(options, qm_options, threads)) chosen->threads = options->threads;
    if (QM_HAS_FIELD(options, qm_options, cache_bytes)) chosen->cache_bytes = options->cache_bytes;
    // One test covers the pair, so the report function is not taken without its context.
    if (QM_HAS_FIELD(options, qm_options, check_user)) {
        chosen->check_report = options->check_report;
        chosen->check_user = options->check_user;
    }
    return true;
}

// The caller takes ownership of the returned pointer. The handle's reference to `shared` keeps the
// volumes open for its reader.
qm_archive* QmNewHandle(const std::shared_ptr<QmShared>& shared) {
    auto archive = std::make_unique<qm_archive>();
    archive->shared = shared;
    archive->reader = std::make_unique<CTorvex>();
    archive->reader->ShareVolumes(*shared->owner);
    archive->reader->checkHook = shared->checkHook;
    return archive.release();
}

extern "C" {

QM_API int qm_open(qm_archive** out, const char* path, const qm_options* options) {
    // Cleared before the arguments are checked, so even a refused call wipes what the previous
    // open left.
    OpenErrorText().clear();
    LastDamagedOpen().valid = false;
    if (out == nullptr) return QM_ERR_ARGUMENT;
    *out = nullptr;
    if (path == nullptr) return QM_ERR_ARGUMENT;
    return Guarded([&] { return Open(out, path, nullptr, options); });
}

QM_API int qm_open_io(qm_archive** out, const qm_volume_io* io, void* user,
                      const qm_options* options) {
    OpenErrorText().clear();
    LastDamagedOpen().valid = false;
    if (out == nullptr) return QM_ERR_ARGUMENT;
    *out = nullptr;
    return Guarded([&] {
        std::unique_ptr<VolumeSource> source = QmMakeVolumeSource(io, user);
        if (source == nullptr) return QM_ERR_ARGUMENT;
        return Open(out, nullptr, std::move(source), options);
    });
}

QM_API int qm_check_charset(const char* charset) {
    return Guarded([&] {
        // NULL chooses between the two per archive, so both must be there.
        if (charset != nullptr) return NameConverter().Open(charset) ? QM_OK : QM_ERR_CHARSET;
        const bool both = NameConverter().Open("CP949") && NameConverter().Open("UTF-8");
        return both ? QM_OK : QM_ERR_CHARSET;
    });
}

QM_API const char* qm_open_error_text(void) {
    // Points into the kept string, which the next open clears; copy it to keep it longer.
    return OpenErrorText().c_str();
}

QM_API int qm_open_error_status(qm_archive_info* out, const char** reason) {
    if (out == nullptr || !LastDamagedOpen().valid) return QM_ERR_ARGUMENT;
    out->volume_count = LastDamagedOpen().volumeCount;
    out->complete = 0;
    out->data_ended_early = LastDamagedOpen().dataEndedEarly ? 1 : 0;
    // These strings belong to the kept record, and the next damaged open overwrites them.
    out->missing_volume = LastDamagedOpen().missingVolume.c_str();
    out->charset = LastDamagedOpen().charset.c_str();
    if (reason != nullptr) *reason = LastDamagedOpen().reason.c_str();
    return QM_OK;
}

// Nothing is opened or parsed again: the clone shares the entry list and volumes and copies the
// password and thread count. The last error is not carried over, and later changes to either
// handle leave the other alone.
QM_API int qm_clone(qm_archive** out, qm_archive* archive) {
    if (out == nullptr) return QM_ERR_ARGUMENT;
    *out = nullptr;
    if (archive == nullptr) return QM_ERR_ARGUMENT;
    return Guarded([&] {
        qm_archive* clone = QmNewHandle(archive->shared);
        clone->password = archive->password;
        clone->threads = archive->threads;
        *out = clone;
        return QM_OK;
    });
}

QM_API void qm_close(qm_archive* archive) {
    // A null handle is fine, since delete ignores it.
    delete archive;
}

QM_API int qm_archive_status(const qm_archive* archive, qm_archive_info* out) {
    if (archive == nullptr || out == nullptr) return QM_ERR_ARGUMENT;
    const QmShared& shared = *archive->shared;
    out->volume_count = static_cast<unsigned>(shared.owner->VolumeCount());
    out->complete = shared.complete ? 1 : 0;
    out->data_ended_early = shared.dataEndedEarly ? 1 : 0;
    // The strings live in the shared archive, so they last until the last handle or reader on it
    // is closed.
    out->missing_volume = shared.missingVolume.c_str();
    out->charset = shared.charset.c_str();
    return QM_OK;
}

QM_API size_t qm_entry_count(const qm_archive* archive) {
    return archive == nullptr ? 0 : static_cast<size_t>(archive->shared->owner->Entries().count);
}

QM_API int qm_entry_info(qm_archive* archive, size_t index, qm_entry* out) {
    if (archive == nullptr || out == nullptr || index >= qm_entry_count(archive)) {
        return QM_ERR_ARGUMENT;
    }
    const QmShared& shared = *archive->shared;
    // The name is handed out as a pointer into nameText, which Open fills before any handle
    // exists.
    QmFillEntry(shared.owner->Entries().items[index],
                shared.nameText.data() + shared.nameStarts[index], out);
    return QM_OK;
}

}  // extern "C"

void QmFillEntry(const EntryRecord& record, const char* name, qm_entry* out) {
    out->name = name;
    // The stored length, not strlen: a NUL inside a name is one of its bytes.
    out->raw_name = record.name != nullptr ? WholeName(record) : "";
    out->raw_name_length = record.name != nullptr ? record.storedNameLength : 0;
    out->size = record.uncompressedSize;
    out->compressed_size = record.compressedSize;
    out->crc32 = record.crc;
    out->method = record.method;
    out->attributes = record.attributes;
    out->dos_time = record.dosDateTime;
    out->is_directory = (record.attributes & ENTRY_ATTRIBUTE_DIRECTORY) != 0 ? 1 : 0;
    out->is_encrypted = CTorvex::IsEncrypted(record.flags) != 0 ? 1 : 0;
}

extern "C" {

QM_API int qm_set_threads(qm_archive* archive, unsigned threads) {
    if (archive == nullptr) return QM_ERR_ARGUMENT;
    // Read when qm_extract or qm_reader_open is called, so it counts from the next such call;
    // existing clones keep the value they copied.
    archive->threads = threads;
    return QM_OK;
}

}  // extern "C"
