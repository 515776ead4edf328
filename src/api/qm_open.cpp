// Opening an archive, from files or the caller's volumes, and what opening found: the handles,
// their clones, the entry list with converted names. The words an open failure gets are
// quill's, so that every front-end says the same about the same archive.
#include <cstddef>
#include <cstring>

#include "engine_names.h"
#include "engine_open.h"
#include "platform_file.h"
#include "platform_file_lookup.h"
#include "qm_internal.h"
#include "qm_volume_io.h"
#include "reader_error.h"

namespace {

constexpr char DEFAULT_CHARSET[] = "CP949";

thread_local std::string openErrorText;

// Whether `field` of a record that begins with struct_size lies inside what the caller gave.
#define QM_HAS_FIELD(record, type, field) \
    ((record)->struct_size >= offsetof(type, field) + sizeof((record)->field))

// "raw" names keep their bytes; past ASCII they show as \xNN, so a name is valid UTF-8 always.
std::string EscapeHighBytes(const std::string& name) {
    std::string out;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out.push_back(c);
        } else {
            static const char HEX[] = "0123456789ABCDEF";
            out += "\\x";
            out.push_back(HEX[byte >> 4]);
            out.push_back(HEX[byte & 15]);
        }
    }
    return out;
}

void UseUtf8Paths() {
#ifdef _WIN32
    PlatformUseUtf8Names();
#endif
}

// The body of qm_open and qm_open_io: `path` is null for the caller's volumes.
int Open(qm_archive** out, const char* path, std::unique_ptr<VolumeSource> source,
         const qm_options* options) {
    qm_options chosen;
    qm_options_init(&chosen);
    if (options != nullptr) {
        if (!QM_HAS_FIELD(options, qm_options, struct_size)) return QM_ERR_ARGUMENT;
        if (QM_HAS_FIELD(options, qm_options, charset)) chosen.charset = options->charset;
        if (QM_HAS_FIELD(options, qm_options, password)) chosen.password = options->password;
        if (QM_HAS_FIELD(options, qm_options, threads)) chosen.threads = options->threads;
        if (QM_HAS_FIELD(options, qm_options, cache_bytes)) {
            chosen.cache_bytes = options->cache_bytes;
        }
        if (QM_HAS_FIELD(options, qm_options, check_user)) {
            chosen.check_report = options->check_report;
            chosen.check_user = options->check_user;
        }
    }

    auto shared = std::make_shared<QmShared>();
    shared->charset = chosen.charset != nullptr ? chosen.charset : DEFAULT_CHARSET;
    NameConverter names;
    if (!names.Open(shared->charset)) return QM_ERR_CHARSET;
    shared->cacheBytes = chosen.cache_bytes;
    shared->checkHook.report = chosen.check_report;
    shared->checkHook.context = chosen.check_user;
    shared->source = std::move(source);
    shared->owner = std::make_unique<CTorvex>();
    CTorvex& owner = *shared->owner;
    owner.checkHook = shared->checkHook;
    owner.volumeSource = shared->source.get();

    if (path != nullptr) UseUtf8Paths();
    shared->complete = owner.Open(path != nullptr ? path : "") != 0;
    shared->dataEndedEarly = owner.DataEndedEarly();
    shared->missingVolume = owner.MissingVolume();
    const bool raw = shared->charset == "raw";
    shared->names.reserve(static_cast<std::size_t>(owner.entries.count));
    for (const EntryRecord& record : owner.entries) {
        const std::string name = names.Convert(record.name != nullptr ? WholeName(record) : "");
        shared->names.push_back(raw ? EscapeHighBytes(name) : name);
    }

    const std::int32_t error = owner.LastError();
    if (error == ERR_CANT_OPEN_ARCHIVE && !shared->complete) {
        if (path != nullptr) openErrorText = PlatformOpenFailureReason(path);
        return QM_ERR_OPEN;
    }
    if (owner.entries.count == 0 && !StartsLikeAnArchive(&owner)) {
        const std::string first = path != nullptr ? FirstVolumeOf(path) : "";
        if (!first.empty()) openErrorText = "it is a later volume of a set: open " + first;
        return QM_ERR_NOT_ALZ;
    }
    if (!shared->complete && owner.entries.count == 0) {
        openErrorText = DamageText(owner);
        return QM_ERR_DAMAGED;
    }

    std::unique_ptr<qm_archive> archive(QmNewHandle(shared));
    archive->threads = chosen.threads;
    archive->password.Set(chosen.password, shared->charset);
    if (shared->complete) {
        *out = archive.release();
        return QM_OK;
    }
    openErrorText = DamageText(owner);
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
    openErrorText.clear();
    if (out == nullptr) return QM_ERR_ARGUMENT;
    *out = nullptr;
    if (path == nullptr) return QM_ERR_ARGUMENT;
    return Guarded([&] { return Open(out, path, nullptr, options); });
}

QM_API int qm_open_io(qm_archive** out, const qm_volume_io* io, void* user,
                      const qm_options* options) {
    openErrorText.clear();
    if (out == nullptr) return QM_ERR_ARGUMENT;
    *out = nullptr;
    return Guarded([&] {
        std::unique_ptr<VolumeSource> source = QmMakeVolumeSource(io, user);
        if (source == nullptr) return QM_ERR_ARGUMENT;
        return Open(out, nullptr, std::move(source), options);
    });
}

QM_API const char* qm_open_error_text(void) {
    return openErrorText.c_str();
}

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
    delete archive;
}

QM_API int qm_archive_status(const qm_archive* archive, qm_archive_info* out) {
    if (archive == nullptr || out == nullptr) return QM_ERR_ARGUMENT;
    const QmShared& shared = *archive->shared;
    out->volume_count = static_cast<unsigned>(shared.owner->volumeCount);
    out->complete = shared.complete ? 1 : 0;
    out->data_ended_early = shared.dataEndedEarly ? 1 : 0;
    out->missing_volume = shared.missingVolume.c_str();
    out->charset = shared.charset.c_str();
    return QM_OK;
}

QM_API size_t qm_entry_count(const qm_archive* archive) {
    return archive == nullptr ? 0 : static_cast<size_t>(archive->shared->owner->entries.count);
}

QM_API int qm_entry_info(qm_archive* archive, size_t index, qm_entry* out) {
    if (archive == nullptr || out == nullptr || index >= qm_entry_count(archive)) {
        return QM_ERR_ARGUMENT;
    }
    const QmShared& shared = *archive->shared;
    const EntryRecord& record = shared.owner->entries.items[index];
    const char* raw = record.name != nullptr ? WholeName(record) : "";
    out->name = shared.names[index].c_str();
    out->raw_name = raw;
    out->raw_name_length = std::strlen(raw);
    out->size = record.uncompressedSize;
    out->compressed_size = record.compressedSize;
    out->crc32 = record.crc;
    out->method = record.method;
    out->attributes = record.attributes;
    out->dos_time = record.dosDateTime;
    out->is_directory = (record.attributes & ENTRY_ATTRIBUTE_DIRECTORY) != 0 ? 1 : 0;
    out->is_encrypted = CTorvex::IsEncrypted(record.flags) != 0 ? 1 : 0;
    return QM_OK;
}

QM_API int qm_set_threads(qm_archive* archive, unsigned threads) {
    if (archive == nullptr) return QM_ERR_ARGUMENT;
    archive->threads = threads;
    return QM_OK;
}

}  // extern "C"
