#include "quill_status.h"

#include "quillmark.h"

int ExitCodeForResult(int result) {
    switch (result) {
        case QM_OK:
            return EXIT_ALL_OK;
        case QM_ERR_METHOD:
            return EXIT_UNSUPPORTED;
        case QM_ERR_NO_PASSWORD:
        case QM_ERR_WRONG_PASSWORD:
            return EXIT_BAD_PASSWORD;
        default:
            // CRC, inflate and block-sorting failures, reads cut short: the data is damaged.
            return EXIT_DAMAGED;
    }
}
