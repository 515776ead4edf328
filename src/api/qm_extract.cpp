// qm_extract: one entry from its start, through quill's extraction dispatch (stored in large
// pieces, whole deflate entries through the fast decoder where they fit, everything else the
// reader's way, block-sorting on several threads where the handle allows them), with the
// password tried in its forms and the recorded size checked after a sound CRC.
#include "engine_extract.h"
#include "parallel_dlz.h"
#include "qm_internal.h"
#include "reader_error.h"

namespace {

class CallbackSink : public ExtractSink {
  public:
    CallbackSink(qm_write_fn write, void* user) : write_(write), user_(user) {}
    bool Write(const std::uint8_t* data, std::uint32_t length) override {
        if (write_ != nullptr && write_(user_, data, length) != 0) return false;
        written_ += length;
        return true;
    }
    std::uint64_t Written() const { return written_; }

  private:
    const qm_write_fn write_;
    void* const user_;
    std::uint64_t written_ = 0;
};

// Plugs the parallel decoder into the handle's reader for one extraction, and takes it out on
// every way out.
class BlocksOnThreads {
  public:
    BlocksOnThreads(CTorvex* reader, unsigned threads)
        : reader_(reader), decoder_(static_cast<int>(threads > 64 ? 64 : threads)) {
        if (threads >= 2) reader_->blockDecoder = &decoder_;
    }
    ~BlocksOnThreads() { reader_->blockDecoder = nullptr; }
    BlocksOnThreads(const BlocksOnThreads&) = delete;
    BlocksOnThreads& operator=(const BlocksOnThreads&) = delete;

  private:
    CTorvex* reader_;
    ParallelDlzDecoder decoder_;
};

int Extract(qm_archive* archive, size_t index, qm_write_fn write, void* user) {
    EntryRecord& record = archive->shared->owner->Entries().items[index];
    CTorvex* reader = archive->reader.get();
    const QmShared& shared = *archive->shared;
    QmExtraction how;
    how.reader = reader;
    how.record = &record;
    how.password = &archive->password;
    how.decode = [reader](ExtractSink* sink) { return ExtractEntry(reader, sink); };
    how.packedReadable = [&] { return PackedDataReadable(*shared.owner, record, reader->Tell()); };
    const BlocksOnThreads blocks(reader, QmThreadCount(archive->threads));
    std::string text;
    const int result = QmExtractRecord(how, write, user, &text);
    return QmSetResult(archive, result, text);
}

}  // namespace

int QmExtractRecord(const QmExtraction& how, qm_write_fn write, void* user, std::string* text) {
    text->clear();
    EntryRecord& record = *how.record;
    if ((record.attributes & ENTRY_ATTRIBUTE_DIRECTORY) != 0) return QM_OK;
    const bool encrypted = CTorvex::IsEncrypted(record.flags) != 0;
    if (encrypted && !how.password->Has()) {
        *text = ReaderErrorMessage(ERR_PASSWORD_NOT_SET);
        return QM_ERR_NO_PASSWORD;
    }
    CTorvex* reader = how.reader;
    const std::vector<const char*> forms =
        encrypted ? how.password->Forms() : std::vector<const char*>{nullptr};
    // A form the check byte refuses decoded nothing, so the next one starts afresh.
    bool ok = false;
    CallbackSink sink(write, user);
    for (const char* form : forms) {
        reader->SetPassword(form);
        reader->SelectEntry(&record);
        ok = how.decode(&sink) != 0;
        reader->SetPassword(nullptr);
        if (ok || reader->LastError() != ERR_INVALID_PASSWORD) break;
    }
    if (!ok) {
        // The block-sorting path says only that decoding failed, also where its input ran out
        // because the data could not be read; stored and deflate entries say QM_ERR_READ then,
        // and so does random access. The reader's words stay, as quill shows them.
        int result = QmResultOf(reader->LastError());
        if (reader->LastError() == ERR_DLZ_DECOMPRESS_FAILED && !how.packedReadable()) {
            result = QM_ERR_READ;
        }
        *text = ReaderErrorMessage(reader->LastError());
        return result;
    }
    // Listings and callers trust the recorded size, so a sound CRC over another length is
    // damage all the same.
    if (sink.Written() != record.uncompressedSize) {
        *text = "size differs from recorded size";
        return QM_ERR_SIZE;
    }
    return QM_OK;
}

extern "C" {

QM_API int qm_extract(qm_archive* archive, size_t index, qm_write_fn write, void* user) {
    if (archive == nullptr) return QM_ERR_ARGUMENT;
    if (index >= qm_entry_count(archive)) {
        return QmSetResult(archive, QM_ERR_ARGUMENT, "no entry at that index");
    }
    const int result = Guarded([&] { return Extract(archive, index, write, user); });
    // Whatever was thrown left the handle's text unset.
    if (result == QM_ERR_MEMORY || result == QM_ERR_INTERNAL) {
        if (archive->lastError != result) {
            archive->lastError = result;
            archive->lastErrorText.clear();
        }
    }
    return result;
}

}  // extern "C"
