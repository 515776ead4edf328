/* qm_example.c -- a complete program on libquillmark's public API, and nothing else.

   qm_example ARCHIVE                 lists the entries
   qm_example ARCHIVE ENTRY [OUT]     extracts ENTRY (its name as listed, or #INDEX) to OUT, or to
                                      standard output when OUT is missing or "-", then reads it
                                      again at random offsets and compares with the extraction

   The password of encrypted entries comes from QM_EXAMPLE_PASSWORD.

   Exit codes: 0 success, 1 the archive opened only in part (its entries are still listed and
   extracted), 2 an error. Every message names the library's result through qm_error_text().

   Build it against the installed library:

       cc -std=c99 -o qm_example qm_example.c $(pkg-config --cflags --libs quillmark)

   The extraction is kept in memory beside the output so that the random reads have something
   to be compared with; a program that only extracts would hand every piece straight on. */
#include <quillmark.h>

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* What qm_extract() hands each piece to: the output file and the copy kept for the check. */
typedef struct Extraction {
    FILE* out;
    unsigned char* data;
    size_t length;
    size_t capacity;
} Extraction;

/* A non-zero answer stops the extraction, which then fails with QM_ERR_ABORTED. */
static int WritePiece(void* user, const void* data, size_t length) {
    Extraction* extraction = user;
    if (fwrite(data, 1, length, extraction->out) != length) {
        return 1;
    }
    if (length > extraction->capacity - extraction->length) {
        size_t capacity = extraction->capacity ? extraction->capacity : 65536;
        while (length > capacity - extraction->length) {
            if (capacity > SIZE_MAX / 2) {
                return 1;
            }
            capacity *= 2;
        }
        unsigned char* grown = realloc(extraction->data, capacity);
        if (grown == NULL) {
            return 1;
        }
        extraction->data = grown;
        extraction->capacity = capacity;
    }
    memcpy(extraction->data + extraction->length, data, length);
    extraction->length += length;
    return 0;
}

static const char* MethodName(int method) {
    switch (method) {
        case QM_METHOD_STORED:
            return "stored";
        case QM_METHOD_DEFLATE:
            return "deflate";
        case QM_METHOD_BLOCK_SORTING:
            return "sorted";
        default:
            return "unknown";
    }
}

static int List(qm_archive* archive) {
    size_t count = qm_entry_count(archive);
    printf("%12s %12s %-8s %-8s %s\n", "size", "packed", "method", "crc32", "name");
    for (size_t i = 0; i < count; ++i) {
        qm_entry entry;
        int result = qm_entry_info(archive, i, &entry);
        if (result < 0) {
            fprintf(stderr, "qm_example: entry %zu: %s\n", i, qm_error_text(result));
            return 2;
        }
        printf("%12" PRIu64 " %12" PRIu64 " %-8s %08" PRIx32 " %s%s\n", entry.size,
               entry.compressed_size, MethodName(entry.method), entry.crc32, entry.name,
               entry.is_encrypted ? " (encrypted)" : "");
    }
    printf("%zu entries\n", count);
    return 0;
}

/* The entry called `wanted` (as qm_entry.name gives it), or "#N" for the one at index N. */
static int FindEntry(qm_archive* archive, const char* wanted, size_t* index) {
    size_t count = qm_entry_count(archive);
    if (wanted[0] == '#') {
        char* end;
        unsigned long long n = strtoull(wanted + 1, &end, 10);
        if (end != wanted + 1 && *end == '\0' && n < count) {
            *index = (size_t)n;
            return 1;
        }
        return 0;
    }
    for (size_t i = 0; i < count; ++i) {
        qm_entry entry;
        if (qm_entry_info(archive, i, &entry) == QM_OK && strcmp(entry.name, wanted) == 0) {
            *index = i;
            return 1;
        }
    }
    return 0;
}

/* A small generator of our own, so that every system reads at the same offsets. */
static uint64_t NextRandom(uint64_t* state) {
    *state ^= *state << 13;
    *state ^= *state >> 7;
    *state ^= *state << 17;
    return *state;
}

/* Reads the entry at pseudo-random offsets, up to a quarter of it (and 64 KiB) at a time, some
   reads across its end or past it, and compares every read with the extraction. */
static int CompareRandomReads(qm_archive* archive, size_t index, const Extraction* extraction) {
    enum { READS = 200, MAX_LENGTH = 65536 };
    qm_reader* reader;
    int result = qm_reader_open(&reader, archive, index);
    if (result < 0) {
        fprintf(stderr, "qm_example: qm_reader_open: %s\n", qm_error_text(result));
        return 2;
    }
    unsigned char* buffer = malloc(MAX_LENGTH);
    if (buffer == NULL) {
        qm_reader_close(reader);
        fprintf(stderr, "qm_example: out of memory\n");
        return 2;
    }
    uint64_t state = 0x9e3779b97f4a7c15u;
    int status = 0;
    for (int i = 0; i < READS && status == 0; ++i) {
        /* Up to an eighth past the end, so that short reads and reads past the end are met. */
        uint64_t span = extraction->length + extraction->length / 8 + 1;
        uint64_t offset = NextRandom(&state) % span;
        /* Short reads as well as long ones, whatever the entry's size. */
        uint64_t longest = extraction->length / 4 + 1;
        size_t length =
            (size_t)(NextRandom(&state) % (longest < MAX_LENGTH ? longest : MAX_LENGTH)) + 1;
        int64_t got = qm_reader_pread(reader, buffer, length, offset);
        if (got < 0) {
            fprintf(stderr, "qm_example: read of %zu bytes at %" PRIu64 ": %s (%s)\n", length,
                    offset, qm_error_text((int)got), qm_reader_error_text(reader));
            status = 2;
            break;
        }
        size_t expected = 0;
        if (offset < extraction->length) {
            size_t left = extraction->length - (size_t)offset;
            expected = left < length ? left : length;
        }
        if ((uint64_t)got != expected ||
            (expected > 0 && memcmp(buffer, extraction->data + offset, expected) != 0)) {
            fprintf(stderr,
                    "qm_example: the read of %zu bytes at %" PRIu64
                    " differs from the "
                    "extraction (%" PRId64 " bytes read, %zu expected)\n",
                    length, offset, got, expected);
            status = 2;
        }
    }
    free(buffer);
    qm_reader_close(reader);
    if (status == 0) {
        fprintf(stderr, "qm_example: %d reads at random offsets match the extraction\n", READS);
    }
    return status;
}

static int Extract(qm_archive* archive, const char* name, const char* path) {
    size_t index;
    if (!FindEntry(archive, name, &index)) {
        fprintf(stderr, "qm_example: %s: no such entry\n", name);
        return 2;
    }
    int to_stdout = path == NULL || strcmp(path, "-") == 0;
    Extraction extraction = {to_stdout ? stdout : fopen(path, "wb"), NULL, 0, 0};
    if (extraction.out == NULL) {
        perror(path);
        return 2;
    }
    int result = qm_extract(archive, index, WritePiece, &extraction);
    int status = 0;
    if (result < 0) {
        /* qm_last_error_text() adds the reader's own words to the result's general ones. */
        fprintf(stderr, "qm_example: %s: %s (%s)\n", name, qm_error_text(result),
                qm_last_error_text(archive));
        status = 2;
    }
    if (fflush(extraction.out) != 0 || (!to_stdout && fclose(extraction.out) != 0)) {
        perror(to_stdout ? "standard output" : path);
        status = 2;
    }
    if (status == 0) {
        status = CompareRandomReads(archive, index, &extraction);
    }
    if (status != 0 && !to_stdout) {
        remove(path); /* no partial file left behind */
    }
    free(extraction.data);
    return status;
}

/* The reader's internal checks report to standard output unless told otherwise, which would
   mix their lines into an extraction to standard output. */
static void ReportCheck(void* user, const char* source_file, int line) {
    (void)user;
    fprintf(stderr, "qm_example: the reader's check at %s:%d failed\n", source_file, line);
}

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        fprintf(stderr, "usage: qm_example ARCHIVE [ENTRY [OUT]]\n");
        return 2;
    }
    qm_options options;
    qm_options_init(&options);
    options.password = getenv("QM_EXAMPLE_PASSWORD");
    options.check_report = ReportCheck;

    qm_archive* archive;
    int result = qm_open(&archive, argv[1], &options);
    if (result < 0) {
        const char* reason = qm_open_error_text();
        fprintf(stderr, "qm_example: %s: %s%s%s\n", argv[1], qm_error_text(result),
                reason[0] ? ": " : "", reason);
        return 2;
    }
    int status = result > 0 ? 1 : 0;
    if (result > 0) {
        fprintf(stderr, "qm_example: %s: %s\n", argv[1], qm_error_text(result));
    }
    int done = argc == 2 ? List(archive) : Extract(archive, argv[2], argv[3]);
    qm_close(archive);
    return done != 0 ? done : status;
}
