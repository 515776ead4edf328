// qm_stream: an archive read once from front to back (engine_stream.h), with the names,
// passwords, checks and results of the seeking calls. What differs is only what a stream cannot
// know in advance: the charset is chosen from the names seen so far, and the outcome of the
// walk comes at its end instead of at the open.
#include "engine_names.h"
#include "engine_stream.h"
#include "qm_internal.h"
#include "reader_error.h"

struct qm_stream {
    std::unique_ptr<ArchiveStream> walk;
    bool charsetGiven = false;
    NameCharsetGuess guess;
    std::string charset;  // in effect
    NameConverter names;  // open for charset
    QmPassword password;
    std::string name;         // the current entry's, converted
    bool hasEntry = false;    // qm_stream_next gave an entry and has not moved on
    bool dataRead = false;    // its data was extracted
    std::size_t given = 0;    // entries given so far
    int stopped = QM_OK;      // what the walk ended with, once it has
    std::string stoppedText;  // and in words
    int lastError = QM_OK;
    std::string lastErrorText;
};

namespace {

int SetResult(qm_stream* stream, int result, const std::string& text) {
    // The end of the records is no failure: it leaves nothing to tell.
    const bool said = result != QM_OK && result != QM_END;
    stream->lastError = said ? result : QM_OK;
    stream->lastErrorText = said ? text : "";
    return result;
}

// Reads the current entry's name in the charset its names so far call for.
void ConvertName(qm_stream* stream, const EntryRecord& record) {
    const char* stored = record.name != nullptr ? WholeName(record) : "";
    if (!stream->charsetGiven) {
        stream->guess.Add(stored);
        if (stream->guess.Charset() != stream->charset) {
            stream->charset = stream->guess.Charset();
            stream->names.Open(stream->charset);
            stream->password.Reconvert(stream->charset);
        }
    }
    stream->names.ConvertInto(stored, record.name != nullptr ? record.storedNameLength : 0,
                              &stream->name);
}

// Why the walk stopped, as qm_open() would have said it of the same data.
int Stopped(qm_stream* stream, bool ended) {
    ArchiveStream& walk = *stream->walk;
    const std::int32_t error = walk.Reader().LastError();
    if (walk.ReadFailed()) {
        stream->stopped = QM_ERR_READ;
        stream->stoppedText = "the stream could not be read";
    } else if (stream->given == 0 && !walk.StartedLikeAnArchive()) {
        stream->stopped = QM_ERR_NOT_ALZ;
        stream->stoppedText = "";
    } else if (ended) {
        stream->stopped = QM_END;
        stream->stoppedText = "";
    } else {
        stream->stopped = stream->given == 0 ? QM_ERR_DAMAGED : QM_WARN_PARTIAL;
        stream->stoppedText = ReaderErrorMessage(error);
    }
    return stream->stopped;
}

int Next(qm_stream* stream, qm_entry* out) {
    if (stream->stopped != QM_OK) return SetResult(stream, stream->stopped, stream->stoppedText);
    stream->hasEntry = false;
    switch (stream->walk->Next()) {
        case ArchiveStream::ENTRY:
            break;
        case ArchiveStream::END:
            return SetResult(stream, Stopped(stream, true), stream->stoppedText);
        case ArchiveStream::FAILED:
            return SetResult(stream, Stopped(stream, false), stream->stoppedText);
    }
    const EntryRecord& record = *stream->walk->Current();
    ConvertName(stream, record);
    QmFillEntry(record, stream->name.c_str(), out);
    stream->hasEntry = true;
    stream->dataRead = false;
    ++stream->given;
    return SetResult(stream, QM_OK, "");
}

int Extract(qm_stream* stream, qm_write_fn write, void* user) {
    if (!stream->hasEntry || stream->dataRead) {
        return SetResult(stream, QM_ERR_ARGUMENT, "no entry whose data is still to come");
    }
    stream->dataRead = true;
    ArchiveStream& walk = *stream->walk;
    walk.BeginData();
    QmExtraction how;
    how.reader = &walk.Reader();
    how.record = walk.Current();
    how.password = &stream->password;
    how.decode = [&walk](ExtractSink* sink) { return walk.ExtractCurrent(sink); };
    // A read function that failed anywhere, if only in the refill past the entry's end that
    // the block-sorting path makes, is what stopped the decoding.
    how.packedReadable = [&walk] { return walk.EndData() && !walk.ReadFailed(); };
    std::string text;
    const int result = QmExtractRecord(how, write, user, &text);
    if (result == QM_ERR_NO_PASSWORD || result == QM_ERR_WRONG_PASSWORD) {
        // Refused on the cipher header alone: the data is still there for another password.
        walk.LeaveData();
        stream->dataRead = false;
    } else {
        walk.EndData();
    }
    return SetResult(stream, result, text);
}

// Runs a call's body; what it throws leaves the stream's last error said.
template <typename Body>
int GuardedCall(qm_stream* stream, Body body) {
    const int result = Guarded(body);
    if ((result == QM_ERR_MEMORY || result == QM_ERR_INTERNAL) && stream->lastError != result) {
        stream->lastError = result;
        stream->lastErrorText.clear();
    }
    return result;
}

}  // namespace

extern "C" {

QM_API int qm_stream_open(qm_stream** out, qm_read_fn read, void* user, const qm_options* options) {
    if (out == nullptr) return QM_ERR_ARGUMENT;
    *out = nullptr;
    if (read == nullptr) return QM_ERR_ARGUMENT;
    return Guarded([&] {
        qm_options chosen;
        if (!QmReadOptions(options, &chosen)) return QM_ERR_ARGUMENT;
        auto stream = std::make_unique<qm_stream>();
        stream->charsetGiven = chosen.charset != nullptr;
        stream->charset = stream->charsetGiven ? chosen.charset : stream->guess.Charset();
        if (!stream->names.Open(stream->charset)) return QM_ERR_CHARSET;
        TorvexCheckHook hook;
        hook.report = chosen.check_report;
        hook.context = chosen.check_user;
        stream->walk = std::make_unique<ArchiveStream>(read, user, hook);
        stream->password.Set(chosen.password, stream->charset);
        *out = stream.release();
        return QM_OK;
    });
}

QM_API int qm_stream_next(qm_stream* stream, qm_entry* out) {
    if (stream == nullptr) return QM_ERR_ARGUMENT;
    if (out == nullptr) return SetResult(stream, QM_ERR_ARGUMENT, "no entry record to fill");
    return GuardedCall(stream, [&] { return Next(stream, out); });
}

QM_API int qm_stream_extract(qm_stream* stream, qm_write_fn write, void* user) {
    if (stream == nullptr) return QM_ERR_ARGUMENT;
    return GuardedCall(stream, [&] { return Extract(stream, write, user); });
}

QM_API int qm_stream_set_password(qm_stream* stream, const char* password) {
    if (stream == nullptr) return QM_ERR_ARGUMENT;
    return Guarded([&] {
        stream->password.Set(password, stream->charset);
        return QM_OK;
    });
}

QM_API int qm_stream_status(const qm_stream* stream, qm_archive_info* out) {
    if (stream == nullptr || out == nullptr) return QM_ERR_ARGUMENT;
    out->volume_count = 1;
    out->complete = stream->stopped == QM_END ? 1 : 0;
    out->data_ended_early = stream->walk->DataEndedEarly() ? 1 : 0;
    out->missing_volume = "";
    out->charset = stream->charset.c_str();
    return QM_OK;
}

QM_API int qm_stream_last_error(const qm_stream* stream) {
    return stream == nullptr ? QM_ERR_ARGUMENT : stream->lastError;
}

QM_API const char* qm_stream_last_error_text(const qm_stream* stream) {
    return stream == nullptr ? "" : stream->lastErrorText.c_str();
}

QM_API void qm_stream_close(qm_stream* stream) {
    delete stream;
}

}  // extern "C"
