// Version, result values and their texts, the options' defaults, and what the last call on a
// handle met. The texts are fixed English: they name a value, and qm_last_error_text() adds
// the reader's own words.

#include "platform_system.h"
#include "qm_internal.h"
#include "quill_version.h"
#include "reader_error.h"

// Maps the reader's error codes to the library's result values, gives each known value a fixed
// text, and keeps the latest outcome on the archive handle. QmSetResult writes lastError and
// lastErrorText together, and qm_last_error and qm_last_error_text read them back without changing
// them. The build stops here if the public header and the project disagree on any of the three
// version numbers.
static_assert(QM_VERSION_MAJOR == QUILL_VERSION_MAJOR && QM_VERSION_MINOR == QUILL_VERSION_MINOR &&
                  QM_VERSION_PATCH == QUILL_VERSION_PATCH,
              "quillmark.h and project() name different versions");

extern "C" {

QM_API const char* qm_version(void) {
    return QUILL_VERSION;
}

// Each answer is a string literal, so the caller never frees it and it outlives every handle. A
// value outside the list still gets a text, not null.
QM_API const char* qm_error_text(int result) {
    switch (result) {
        case QM_OK:
            return "success";
        case QM_WARN_PARTIAL:
            return "the archive opened only in part";
        case QM_END:
            return "the end of the archive";
        case QM_ERR_ARGUMENT:
            return "invalid argument";
        case QM_ERR_MEMORY:
            return "out of memory";
        case QM_ERR_OPEN:
            return "can't open archive file";
        case QM_ERR_NOT_ALZ:
            return "not an ALZ archive";
        case QM_ERR_DAMAGED:
            return "damaged archive";
        case QM_ERR_READ:
            return "can't read the archive's data";
        case QM_ERR_DATA:
            return "the entry's data does not decode";
        case QM_ERR_CRC:
            return "invalid file CRC";
        case QM_ERR_SIZE:
            return "size differs from recorded size";
        case QM_ERR_METHOD:
            return "unknown compression method";
        case QM_ERR_NO_PASSWORD:
            return "encrypted, and no password";
        case QM_ERR_WRONG_PASSWORD:
            return "wrong password";
        case QM_ERR_ABORTED:
            return "stopped by the write callback";
        case QM_ERR_CHARSET:
            return "unknown charset";
        case QM_ERR_INTERNAL:
            return "internal error";
        default:
            return "unknown result";
    }
}

QM_API void qm_options_init(qm_options* options) {
    if (options == nullptr) return;
    *options = qm_options{};
    // Comes after the reset of the whole record, which would clear it again.
    options->struct_size = sizeof(qm_options);
    options->threads = QM_THREADS_AUTO;
}

QM_API int qm_last_error(const qm_archive* archive) {
    return archive == nullptr ? QM_ERR_ARGUMENT : archive->lastError;
}

// The pointer leads into the handle's own string, so it holds only until the next QmSetResult on
// that handle or the handle's end. A null handle gives an empty text.
QM_API const char* qm_last_error_text(const qm_archive* archive) {
    return archive == nullptr ? "" : archive->lastErrorText.c_str();
}

}  // extern "C"

QM_API unsigned qm_processor_count(void) {
    return PlatformUsableCores();
}

// Only QM_THREADS_AUTO is replaced; with 8 usable cores it becomes 8, while an explicit 64 stays
// 64.
unsigned QmThreadCount(unsigned threads) {
    return threads == QM_THREADS_AUTO ? PlatformUsableCores() : threads;
}

// Several reader codes can share one result, so the exact code can't be recovered from it. A
// reader code without its own case comes out as QM_ERR_DATA.
int QmResultOf(std::int32_t readerError) {
    switch (readerError) {
        case ERR_NONE:
            return QM_OK;
        case ERR_INVALID_CRC:
            return QM_ERR_CRC;
        case ERR_PASSWORD_NOT_SET:
            return QM_ERR_NO_PASSWORD;
        case ERR_INVALID_PASSWORD:
            return QM_ERR_WRONG_PASSWORD;
        case ERR_USER_ABORTED:
            return QM_ERR_ABORTED;
        case ERR_UNKNOWN_METHOD:
            return QM_ERR_METHOD;
        case ERR_MEMORY_ALLOCATION:
            return QM_ERR_MEMORY;
        case ERR_CANT_READ_FILE:
        case ERR_FILE_READ:
            return QM_ERR_READ;
        case ERR_CANT_OPEN_ARCHIVE:
            return QM_ERR_OPEN;
        case ERR_NOT_ALZ_FILE:
            return QM_ERR_NOT_ALZ;
        default:
            // Inflate and block-sorting failures, and whatever else the data made the reader
            // refuse.
            return QM_ERR_DATA;
    }
}

// Hands the result back so a caller can record and return it in one statement. QM_OK drops the
// text, so a success leaves no words from an earlier failure; every other value, QM_WARN_PARTIAL
// included, keeps its text. The archive must not be null.
int QmSetResult(qm_archive* archive, int result, const std::string& text) {
    archive->lastError = result;
    archive->lastErrorText = result == QM_OK ? std::string() : text;
    return result;
}
