/*
 * Looks up the text for a reader error code in a table indexed by the code itself, so the strings
 * must stay in the order of the ReaderError values; a missing last string would still compile and
 * leave a null pointer there.
 */
#include "reader_error.h"

namespace {

// Texts as the format's tools have always printed them, typos included.
const char* const kMessages[READER_ERROR_COUNT] = {
    "no error",
    "general error",
    "can't open archive file",
    "can't open dest file or path",
    "corrupted file",
    "not alz file",
    "can't read signature",
    "can't read file",
    "error at read header",
    "invalid filename length",
    "invalid extrafield length",
    "can't read central directory structure head",
    "invalid filename size",
    "invalid extrafield size",
    "invalid filecomment size",
    "cant' read header",
    "memory allocation failed",
    "file read error",
    "inflate failed",
    "bzip2 decompress failed",
    "invalid file CRC",
    "unknown compression method",
    "iconv-can't open iconv",
    "iconv-invalid multisequence of characters",
    "iconv-incomplete multibyte sequence",
    "iconv-not enough space of buffer to convert",
    "iconv-etc",
    "password was not set",
    "invalid password",
    "user aborted",
};

}  // namespace

// The result points at a string literal, so it stays valid for the whole run and must not be
// freed.
const char* ReaderErrorMessage(std::int32_t code) {
    // The code is signed, so both ends need checking before it becomes an index: -1 and 30 both
    // give entry 1, while 29 still gives "user aborted".
    if (code < 0 || code >= READER_ERROR_COUNT) return kMessages[ERR_GENERAL];
    return kMessages[code];
}
