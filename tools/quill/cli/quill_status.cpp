#include "quill_status.h"

#include "reader_error.h"

int ExitCodeForReaderError(std::int32_t lastError) {
    switch (lastError) {
        case ERR_NONE:
            return EXIT_ALL_OK;
        case ERR_UNKNOWN_METHOD:
            return EXIT_UNSUPPORTED;
        case ERR_PASSWORD_NOT_SET:
        case ERR_INVALID_PASSWORD:
            return EXIT_BAD_PASSWORD;
        default:
            // CRC, inflate and block-sorting failures, reads cut short: the data is damaged.
            return EXIT_DAMAGED;
    }
}
