// The reader's last-error codes. Each code has one fixed message; nothing hands them to the
// host, but tools and tests show them.
#pragma once

#include <cstdint>

enum ReaderError : std::int32_t {
    ERR_NONE = 0,
    ERR_GENERAL = 1,
    ERR_CANT_OPEN_ARCHIVE = 2,
    ERR_CANT_OPEN_DEST = 3,
    ERR_CORRUPTED_FILE = 4,
    ERR_NOT_ALZ_FILE = 5,
    ERR_CANT_READ_SIGNATURE = 6,
    ERR_CANT_READ_FILE = 7,
    ERR_READ_HEADER = 8,
    ERR_INVALID_FILENAME_LENGTH = 9,
    ERR_INVALID_EXTRAFIELD_LENGTH = 10,
    ERR_CANT_READ_CENTRAL_DIRECTORY = 11,
    ERR_INVALID_FILENAME_SIZE = 12,
    ERR_INVALID_EXTRAFIELD_SIZE = 13,
    ERR_INVALID_FILECOMMENT_SIZE = 14,
    ERR_CANT_READ_HEADER = 15,
    ERR_MEMORY_ALLOCATION = 16,
    ERR_FILE_READ = 17,
    ERR_INFLATE_FAILED = 18,
    ERR_DLZ_DECOMPRESS_FAILED = 19,
    ERR_INVALID_CRC = 20,
    ERR_UNKNOWN_METHOD = 21,
    ERR_ICONV_OPEN = 22,
    ERR_ICONV_INVALID_SEQUENCE = 23,
    ERR_ICONV_INCOMPLETE_SEQUENCE = 24,
    ERR_ICONV_NO_SPACE = 25,
    ERR_ICONV_OTHER = 26,
    ERR_PASSWORD_NOT_SET = 27,
    ERR_INVALID_PASSWORD = 28,
    ERR_USER_ABORTED = 29,
};

constexpr int READER_ERROR_COUNT = 30;

// The message of a code; codes outside the table give "general error".
const char* ReaderErrorMessage(std::int32_t code);
