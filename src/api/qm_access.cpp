// Random access: a qm_reader is the engine the mount reads through, one entry reader over the
// archive's shared cache of decoded pieces. Its calls take turns on one lock, so any thread
// may call it; readers of different entries, or of one entry through two qm_readers, run side
// by side.
#include <algorithm>

#include "qm_internal.h"
#include "reader_error.h"

namespace {

constexpr std::uint64_t DEFAULT_CACHE = 64u << 20;
// What one engine read takes; longer reads are served in steps.
constexpr std::uint32_t READ_STEP = 1u << 30;

int ResultOf(AccessFault fault) {
    switch (fault) {
        case AccessFault::NO_PASSWORD:
            return QM_ERR_NO_PASSWORD;
        case AccessFault::WRONG_PASSWORD:
            return QM_ERR_WRONG_PASSWORD;
        case AccessFault::UNSUPPORTED:
            return QM_ERR_METHOD;
        case AccessFault::CRC:
            return QM_ERR_CRC;
        case AccessFault::SIZE:
            return QM_ERR_SIZE;
        case AccessFault::READ:
            return QM_ERR_READ;
        case AccessFault::MEMORY:
            return QM_ERR_MEMORY;
        case AccessFault::DAMAGED:
            return QM_ERR_DATA;
        case AccessFault::NONE:
            break;
    }
    return QM_ERR_INTERNAL;
}

int OpenReader(qm_reader** out, qm_archive* archive, size_t index) {
    QmShared& shared = *archive->shared;
    const EntryRecord& record = shared.owner->Entries().items[index];
    const bool encrypted = CTorvex::IsEncrypted(record.flags) != 0;
    // In the order extraction asks, so that both refuse an entry for the same reason: a missing
    // password first, then a method we do not know, and only then the password's check byte.
    if (encrypted && !archive->password.Has()) {
        return QmSetResult(archive, QM_ERR_NO_PASSWORD, ReaderErrorMessage(ERR_PASSWORD_NOT_SET));
    }
    if (record.method != METHOD_STORED && record.method != METHOD_DLZ &&
        record.method != METHOD_DEFLATE) {
        return QmSetResult(archive, QM_ERR_METHOD, ReaderErrorMessage(ERR_UNKNOWN_METHOD));
    }
    KeyState keys{};
    if (encrypted) {
        CTorvex& probe = *archive->reader;
        bool accepted = false;
        for (const char* form : archive->password.Forms()) {
            probe.SetPassword(form);
            accepted = probe.EntryKeys(record, &keys) != 0;
            probe.SetPassword(nullptr);
            if (accepted) break;
        }
        if (!accepted) {
            return QmSetResult(archive, QM_ERR_WRONG_PASSWORD,
                               ReaderErrorMessage(ERR_INVALID_PASSWORD));
        }
    }

    auto reader = std::make_unique<qm_reader>();
    reader->shared = archive->shared;
    reader->io = std::make_unique<CTorvex>();
    reader->io->ShareVolumes(*shared.owner);
    reader->io->checkHook = shared.checkHook;
    std::uint64_t id = 0;
    {
        const std::lock_guard<std::mutex> hold(shared.accessLock);
        if (shared.access == nullptr) {
            shared.access = std::make_unique<AccessShared>(
                shared.cacheBytes != 0 ? shared.cacheBytes : DEFAULT_CACHE, shared.owner.get());
        }
        id = shared.nextReaderId++;
    }
    reader->entry = MakeAccessReader(record, id, shared.access.get(), keys, archive->threads);
    *out = reader.release();
    return QmSetResult(archive, QM_OK, "");
}

std::int64_t Read(qm_reader* reader, void* buffer, size_t length, uint64_t offset) {
    const std::lock_guard<std::mutex> hold(reader->lock);
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint64_t done = 0;
    while (done < length) {
        const auto step =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(length - done, READ_STEP));
        const std::int64_t got =
            reader->entry->Read(reader->io.get(), offset + done, step, out + done);
        if (got < 0) {
            reader->errorText = reader->entry->Reason();
            return ResultOf(reader->entry->Fault());
        }
        done += static_cast<std::uint64_t>(got);
        if (static_cast<std::uint32_t>(got) < step) break;
    }
    return static_cast<std::int64_t>(done);
}

}  // namespace

extern "C" {

QM_API int qm_reader_open(qm_reader** out, qm_archive* archive, size_t index) {
    if (out == nullptr) return QM_ERR_ARGUMENT;
    *out = nullptr;
    if (archive == nullptr) return QM_ERR_ARGUMENT;
    if (index >= qm_entry_count(archive)) {
        return QmSetResult(archive, QM_ERR_ARGUMENT, "no entry at that index");
    }
    return Guarded([&] { return OpenReader(out, archive, index); });
}

QM_API int64_t qm_reader_pread(qm_reader* reader, void* buffer, size_t length, uint64_t offset) {
    if (reader == nullptr || (buffer == nullptr && length > 0)) return QM_ERR_ARGUMENT;
    return Guarded([&] { return Read(reader, buffer, length, offset); },
                   std::int64_t{QM_ERR_INTERNAL});
}

QM_API const char* qm_reader_error_text(const qm_reader* reader) {
    return reader == nullptr ? "" : reader->errorText.c_str();
}

QM_API void qm_reader_close(qm_reader* reader) {
    delete reader;
}

}  // extern "C"
