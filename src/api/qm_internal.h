// What the qm_ functions share behind the opaque handles of quillmark.h. An opened archive is
// one QmShared, held by every handle on it (qm_archive, its clones, its readers) through a
// shared_ptr, so they may be closed in any order and the volumes close with the last. Each
// handle has a CTorvex of its own that reads the shared volumes, for its own decoder state,
// keys and password: that is what lets clones work on one archive from several threads.
//
// Nothing C++ crosses the API: every entry point runs its body through Guarded(), which turns
// an exception into a result code.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "access_readers.h"
#include "engine_large_blocks.h"
#include "quillmark.h"
#include "torvex.h"

struct QmShared {
    ~QmShared();

    std::unique_ptr<VolumeSource> source;  // before owner, which closes its volumes into it
    std::unique_ptr<CTorvex> owner;        // the opened volumes and the entry list
    // The converted names, each NUL-terminated, one after another in one block, and where each
    // begins: one allocation for all of them rather than one per name, in large blocks as the
    // entry list is, since both grow with the archive and are handed out as they are.
    std::vector<char, LargeBlocks<char>> nameText;
    std::vector<std::size_t, LargeBlocks<std::size_t>> nameStarts;
    std::string charset;
    bool complete = false;
    bool dataEndedEarly = false;
    std::string missingVolume;
    TorvexCheckHook checkHook;
    std::uint64_t cacheBytes = 0;

    // Random access: made on the first qm_reader_open of any handle, under accessLock, with
    // the threads of that handle. Declared last, so that it ends before the volumes.
    std::mutex accessLock;
    std::unique_ptr<AccessShared> access;
    std::uint64_t nextReaderId = 0;  // under accessLock
};

// A password in the forms it is tried in: converted to the archive's charset, then as given.
class QmPassword {
  public:
    QmPassword() = default;
    ~QmPassword() { Clear(); }
    QmPassword(const QmPassword& other) { *this = other; }
    QmPassword& operator=(const QmPassword& other);
    void Set(const char* utf8, const std::string& charset);
    // The same password, converted to another charset.
    void Reconvert(const std::string& charset);
    void Clear();
    bool Has() const { return has_; }
    std::vector<const char*> Forms() const;

  private:
    std::string given_;
    std::string converted_;  // empty when it cannot be had or equals given_
    bool has_ = false;
};

struct qm_archive {
    std::shared_ptr<QmShared> shared;
    std::unique_ptr<CTorvex> reader;  // this handle's, sharing the owner's volumes
    QmPassword password;
    unsigned threads = QM_THREADS_AUTO;
    int lastError = QM_OK;
    std::string lastErrorText;
};

struct qm_reader {
    std::shared_ptr<QmShared> shared;
    std::unique_ptr<CTorvex> io;  // sharing the volumes; used under lock
    std::unique_ptr<AccessReader> entry;
    std::mutex lock;
    std::string errorText;  // under lock
};

// One entry's extraction as qm_extract makes it, for a handle and for a stream: the password
// tried in its forms, the reader's result turned into the library's, the recorded size checked
// after a sound CRC.
struct QmExtraction {
    CTorvex* reader;
    EntryRecord* record;
    const QmPassword* password;
    std::function<int(ExtractSink* sink)> decode;  // the reader's current entry into the sink
    // After a block-sorting entry failed: whether all its packed data could be read.
    std::function<bool()> packedReadable;
};
// The result, and in *text its words ("" for QM_OK).
int QmExtractRecord(const QmExtraction& how, qm_write_fn write, void* user, std::string* text);

// The caller's options over the defaults, as far as its record reaches; false when it is too
// small to hold even its size.
bool QmReadOptions(const qm_options* options, qm_options* chosen);

// An entry's record as qm_entry_info and qm_stream_next give it, with its converted name.
void QmFillEntry(const EntryRecord& record, const char* name, qm_entry* out);

// Makes a handle on `shared`, its reader sharing the volumes, with the check hook set.
qm_archive* QmNewHandle(const std::shared_ptr<QmShared>& shared);

// The threads value as a count of decoding threads (QM_THREADS_AUTO: one per core).
unsigned QmThreadCount(unsigned threads);

// The result for a reader's lastError after a failed operation.
int QmResultOf(std::int32_t readerError);

// Records the outcome of a call on the handle: its result and text (QM_OK clears both).
int QmSetResult(qm_archive* archive, int result, const std::string& text);

// Runs body(), turning what it throws into a result code.
template <typename Body>
auto Guarded(Body body, decltype(body()) onInternal = QM_ERR_INTERNAL) noexcept
    -> decltype(body()) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return QM_ERR_MEMORY;
    } catch (...) {
        return onInternal;
    }
}
