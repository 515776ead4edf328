/* quillmark.h -- the interface of libquillmark, a reader of ALZ archives.

   ALZ archives begin with the bytes "ALZ" 0x01. They may be split into up to 1000 volumes
   (NAME.alz, NAME.a00, NAME.a01, ...), and their entries are stored, deflated or block-sorted,
   each with a CRC-32, and may be encrypted with the traditional ZIP cipher. This library lists
   such an archive, extracts any entry as a stream of bytes checked against its CRC-32 and its
   recorded size, and reads any entry at any offset without decoding it from the start each
   time. Everything the command-line tool quill does with an archive goes through this file.

   The life cycle is short:

       qm_archive *archive;
       int result = qm_open(&archive, "set.alz", NULL);      // or qm_open_io()
       if (result < 0) ... qm_error_text(result) ...
       for (size_t i = 0; i < qm_entry_count(archive); ++i) {
           qm_entry entry;
           qm_entry_info(archive, i, &entry);
           ... qm_extract(archive, i, write_fn, user) or qm_reader_open() ...
       }
       qm_close(archive);

   Results. Every function that can fail returns an int: 0 (QM_OK) for success, a positive
   value for a warning (the call did its work, but something should be said), a negative
   value for an error. The values are listed below and are stable: a value keeps its meaning
   in every later version, and new ones are only added. qm_error_text() names each;
   qm_last_error() and qm_last_error_text() say what the last failing call on an archive
   met, in the reader's own words where the reader found it.

   Text. Every string in and out is UTF-8 on every system, paths included (on Windows the
   library opens files by their UTF-16 names). Entry names are converted from the archive's
   charset (chosen per archive unless told otherwise: see qm_options.charset); a byte that does not
   convert, and every control character (which a hostile name could use to rewrite what a terminal
   shows), appear as the four characters \xNN. So a name is always valid, printable UTF-8 (but under
   the charset "raw", see qm_options.charset) and never loses a byte silently; the bytes as stored
   are there too (qm_entry.raw_name).

   Threads. A qm_archive is used by one thread at a time: its calls do not lock. To work on one
   archive from several threads at once, give each thread a handle of its own with qm_clone():
   clones share the opened volumes, the entry list and the random-access cache, and each has
   its own decoder state and password. qm_reader_pread() may be called from any thread, on
   one reader or several, at the same time (the library takes the turns that are needed). The
   library starts threads of its own only where qm_options.threads allows it; with 0 it never
   starts one, and every call does its work on the caller's thread (a browser build needs
   that).

   Memory. The library allocates with malloc and frees what it allocated; nothing the caller
   receives needs freeing except through the matching close call. Random access keeps decoded
   pieces in a cache bounded by qm_options.cache_bytes.

   What is stable: the names, values and meaning of everything in this file, and the layout of
   its structs. qm_options and qm_volume_io begin with their own size, so a later version can
   add fields at their end and still serve callers compiled against this one. qm_entry only
   grows at its end, and only with a new major version (the shared library's SONAME). */
#ifndef QUILLMARK_H
#define QUILLMARK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(QM_BUILDING_LIBRARY) && defined(__GNUC__)
#define QM_API __attribute__((visibility("default")))
#else
#define QM_API
#endif

/* ---- Version ------------------------------------------------------------------------------ */

#define QM_VERSION_MAJOR 0
#define QM_VERSION_MINOR 0
#define QM_VERSION_PATCH 3
#define QM_VERSION_STRING "0.0.3"

/* The library's version as "MAJOR.MINOR.PATCH": the run-time library, which may be newer than
   the header a program was compiled with. */
QM_API const char* qm_version(void);

/* The processors this program may run on, at least 1: those its affinity allows (taskset, a
   container's CPU set, a job object), which may be fewer than the machine has. Threads beyond
   them would only take turns on the same cores. */
QM_API unsigned qm_processor_count(void);

/* ---- Results ------------------------------------------------------------------------------ */

#define QM_OK 0
/* The archive opened only in part: its records are damaged, or a later volume is missing,
   after the entries that were read. Those entries are listed and can be extracted;
   qm_archive_status() says what ended the walk. */
#define QM_WARN_PARTIAL 1
/* qm_stream_next(): the archive's records ended where they may; there is no further entry. */
#define QM_END 2

#define QM_ERR_ARGUMENT (-1)        /* a null pointer, an index out of range, a bad option */
#define QM_ERR_MEMORY (-2)          /* memory ran out */
#define QM_ERR_OPEN (-3)            /* the archive (its first volume) could not be opened */
#define QM_ERR_NOT_ALZ (-4)         /* the file is not an ALZ archive */
#define QM_ERR_DAMAGED (-5)         /* the archive's records are damaged before any entry */
#define QM_ERR_READ (-6)            /* a volume could not be read, or ends before the data does */
#define QM_ERR_DATA (-7)            /* the entry's packed data does not decode */
#define QM_ERR_CRC (-8)             /* the decoded bytes fail the entry's CRC-32 */
#define QM_ERR_SIZE (-9)            /* the entry decoded to another length than it records */
#define QM_ERR_METHOD (-10)         /* a compression method this library does not know */
#define QM_ERR_NO_PASSWORD (-11)    /* the entry is encrypted and no password was given */
#define QM_ERR_WRONG_PASSWORD (-12) /* the password does not open the entry */
#define QM_ERR_ABORTED (-13)        /* the write callback asked to stop */
#define QM_ERR_CHARSET (-14)        /* the charset is not known on this system */
#define QM_ERR_INTERNAL (-15)       /* a fault of the library's own; please report it */

/* A fixed English text for any result value, never NULL ("unknown result" for values not
   listed here). */
QM_API const char* qm_error_text(int result);

/* ---- Options ------------------------------------------------------------------------------ */

/* The threads value that qm_options_init() sets: one thread per processor the program may run
   on (qm_processor_count()). */
#define QM_THREADS_AUTO ((unsigned)-1)

typedef struct qm_options {
    size_t struct_size; /* sizeof(qm_options); qm_options_init() sets it */

    /* The charset entry names are stored in: NULL to have it chosen per archive, "raw" for
       the bytes as stored, or a name the system knows ("UTF-8", "EUC-KR", "SHIFT_JIS",
       "CP1252", ...), which is always used as given. NULL reads the names as UTF-8 when every
       one of them is valid UTF-8 and at least one goes beyond ASCII (as some writers outside
       Windows store them), and as CP949 otherwise (what nearly every ALZ archive uses);
       qm_archive_info.charset says which was chosen, and the password is tried in it. Under
       "raw" only the control characters are written as \xNN: C0, DEL, and the C1 controls,
       as a byte 0x80..0x9F outside any well-formed UTF-8 sequence (which a terminal reading
       bytes takes for a control) or as the UTF-8 of a C1 code point; every other byte is left
       as it is, so such a name need not be valid UTF-8 (a '\' still becomes '/'). */
    const char* charset;

    /* The password of encrypted entries, UTF-8, or NULL for none. It is tried converted to the
       archive's charset first, then as given (archives written on Windows take the password's
       bytes in the archive's code page). The library keeps a copy, wiped when it is replaced
       or the archive is closed; the caller may wipe its own at once. */
    const char* password;

    /* How many threads the library may start for one archive: block-sorting entries are
       decoded on that many, and random access reads ahead on a thread of its own. 0: none,
       ever; everything runs on the calling thread. */
    unsigned threads;

    /* Memory for decoded pieces kept by random access (qm_reader_*), shared by all readers of
       the archive and its clones. 0: the default, 64 MiB. */
    uint64_t cache_bytes;

    /* Where the reader's internal check reports go: a check of the archive's records that
       fails calls this with the reader's source file's base name and line, on the thread that
       made the call (or on the thread random access reads ahead on, when threads allow one),
       and the operation goes on or fails as it must. It may be called from several threads
       at once. NULL: the reader's own
       way, one line "torvex assert at file:NAME line:N" on standard output. */
    void (*check_report)(void* user, const char* source_file, int line);
    void* check_user;
} qm_options;

/* Fills *options with the defaults (charset NULL, password NULL, threads QM_THREADS_AUTO,
   cache_bytes 0, check_report NULL) and sets struct_size. Call it first and change what you
   need: fields a later version adds then get their defaults too. */
QM_API void qm_options_init(qm_options* options);

/* Whether names can be read in `charset` on this system, as qm_options.charset takes it (NULL:
   both charsets the choice per archive may make): QM_OK, or QM_ERR_CHARSET, which qm_open() would
   then return. For a program that checks its command line before any other work. */
QM_API int qm_check_charset(const char* charset);

/* ---- Opening an archive ------------------------------------------------------------------- */

typedef struct qm_archive qm_archive;

/* Opens the archive whose first volume is `path` (UTF-8). The later volumes of a set are found
   beside it: NAME.a00, NAME.a01, ... (the extension's case as the first volume's, else any
   case), until one is missing. `options` may be NULL for the defaults; it is read during the
   call only (the strings are copied).

   Returns QM_OK, or QM_WARN_PARTIAL when only the entries before damage or a missing volume
   could be read; in both cases *out holds the archive, to be closed with qm_close(). Any
   negative result leaves *out NULL: QM_ERR_OPEN, QM_ERR_NOT_ALZ, QM_ERR_DAMAGED (no entry
   could be read), QM_ERR_CHARSET, QM_ERR_MEMORY, QM_ERR_ARGUMENT (out or path NULL, or
   options->struct_size too small to hold the fields before `charset`). */
QM_API int qm_open(qm_archive** out, const char* path, const qm_options* options);

/* The volumes of an archive served by the caller, for a binding that reads them from its own
   file objects, a browser's File objects or memory. The library asks for volume 0 first (the
   .alz), then 1, 2, ... until `open` answers QM_IO_NO_VOLUME. */
#define QM_IO_NO_VOLUME 1

typedef struct qm_volume_io {
    size_t struct_size; /* sizeof(qm_volume_io) */

    /* Opens volume `index` and stores the caller's handle for it in *volume. Returns 0, or
       QM_IO_NO_VOLUME when the set has no such volume, or a negative value when it exists but
       cannot be opened (for volume 0: qm_open_io fails with QM_ERR_OPEN). */
    int (*open)(void* user, unsigned index, void** volume);

    /* The volume's size in bytes, or a negative value on failure. Asked once, after open. */
    int64_t (*size)(void* user, void* volume);

    /* Reads up to `length` bytes at `offset` into `buffer`. Returns the count read: fewer
       than asked is not an error (the library asks again for the rest), 0 means the volume
       ends there, a negative value is a failure (the entry being read fails with
       QM_ERR_READ). When qm_options.threads is not 0, or clones are used, it may be called
       from several threads at once, on the same volume too: it must not depend on a file
       position. */
    int64_t (*read_at)(void* user, void* volume, void* buffer, size_t length, uint64_t offset);

    /* Closes the handle `open` gave; called once for each, by qm_close() of the last handle
       on the archive. May be NULL. */
    void (*close)(void* user, void* volume);
} qm_volume_io;

/* Opens an archive whose volumes come through `io` (copied during the call; `user` is passed
   to every callback and must stay valid until the archive is closed). Results as qm_open(). */
QM_API int qm_open_io(qm_archive** out, const qm_volume_io* io, void* user,
                      const qm_options* options);

/* Why the last qm_open() or qm_open_io() on the calling thread failed or warned, in words
   beyond its result, or "" when there is nothing to add. For QM_ERR_OPEN the system's reason
   the file would not open ("No such file or directory"); for QM_ERR_NOT_ALZ, when the file is
   a later volume of a set, "it is a later volume of a set: open set.alz"; for QM_ERR_DAMAGED
   and QM_WARN_PARTIAL what the damage is, in the reader's words and with the volume to blame
   when the data ended early: "damaged archive (corrupted file): the data ends early; volume
   'set.a01' is missing". Kept per thread until that thread's next open. */
QM_API const char* qm_open_error_text(void);

/* A second handle on the same opened archive, for another thread: the volumes, entries and
   the random-access cache are shared, the password and the decoder state are its own (the
   password starts as the original's). Handles may be closed in any order; the volumes close
   with the last. QM_OK, or QM_ERR_MEMORY / QM_ERR_ARGUMENT with *out NULL. */
QM_API int qm_clone(qm_archive** out, qm_archive* archive);

/* Closes the handle and frees everything it owns; every qm_reader opened on it must be closed
   before. NULL is allowed and does nothing. */
QM_API void qm_close(qm_archive* archive);

/* What opening found. missing_volume names the first later volume that was looked for and not
   found, which ended the set ("" when none was: a single file, or all 1000); with
   data_ended_early set, the archive data ended before a record or an entry's data did, which
   together with a missing_volume means the set is incomplete. The strings live until
   qm_close(). */
typedef struct qm_archive_info {
    unsigned volume_count;      /* volumes opened */
    int complete;               /* the walk reached the end of the archive's records */
    int data_ended_early;       /* the data ended inside a record or an entry's data */
    const char* missing_volume; /* UTF-8 (for qm_open_io: "volume N"), or "" */
    const char* charset;        /* the charset the names were read in: qm_options.charset, or
                                   what NULL chose ("UTF-8" or "CP949") */
} qm_archive_info;

QM_API int qm_archive_status(const qm_archive* archive, qm_archive_info* out);

/* What the last qm_open() or qm_open_io() on the calling thread found when it failed with
   QM_ERR_DAMAGED, told as qm_archive_status() tells it of an opened archive (complete is 0),
   for a caller that words the damage itself. *reason, when reason is not NULL, receives the
   reader's own words for what stopped it ("corrupted file"), as qm_last_error_text() gives
   them for a handle opened with QM_WARN_PARTIAL. The strings live until that thread's next
   open. QM_OK, or QM_ERR_ARGUMENT when out is NULL or the last open did not fail so. */
QM_API int qm_open_error_status(qm_archive_info* out, const char** reason);

/* The result of the last call on this handle that failed or warned, and its reason in words
   (the reader's own, such as "invalid crc" or "corrupted file"); QM_OK and "" when none has.
   The text lives until the next call on the handle. */
QM_API int qm_last_error(const qm_archive* archive);
QM_API const char* qm_last_error_text(const qm_archive* archive);

/* ---- Entries ------------------------------------------------------------------------------ */

#define QM_METHOD_STORED 0
#define QM_METHOD_BLOCK_SORTING 1
#define QM_METHOD_DEFLATE 2

/* The DOS attribute bits an entry records. */
#define QM_ATTRIBUTE_READ_ONLY 0x01
#define QM_ATTRIBUTE_HIDDEN 0x02
#define QM_ATTRIBUTE_SYSTEM 0x04
#define QM_ATTRIBUTE_DIRECTORY 0x10
#define QM_ATTRIBUTE_ARCHIVE 0x20

typedef struct qm_entry {
    const char* name;         /* UTF-8, '/' between folders (a stored '\' is turned into '/') */
    const char* raw_name;     /* the name's bytes as stored, NUL-terminated */
    size_t raw_name_length;   /* all of them: a stored NUL is one (name shows it as \x00) */
    uint64_t size;            /* decoded size, as recorded */
    uint64_t compressed_size; /* packed size, as recorded (with the 12-byte cipher header) */
    uint32_t crc32;
    int method;          /* QM_METHOD_*, or another value the archive holds */
    uint32_t attributes; /* QM_ATTRIBUTE_* bits */
    uint32_t dos_time;   /* MS-DOS local date (high 16 bits) and time (low 16 bits) */
    int is_directory;    /* the directory attribute is set */
    int is_encrypted;
} qm_entry;

/* The number of entries, in archive order; 0 for NULL. */
QM_API size_t qm_entry_count(const qm_archive* archive);

/* Fills *out for the entry at `index`. Its strings live until qm_close() of the handle.
   QM_OK, or QM_ERR_ARGUMENT (NULL, or index >= qm_entry_count()). */
QM_API int qm_entry_info(qm_archive* archive, size_t index, qm_entry* out);

/* The instant an entry's dos_time names, read as local time (as the systems that write ALZ
   archives stamp it), in seconds since 1970-01-01 UTC, into *seconds. QM_OK, or
   QM_ERR_ARGUMENT for a NULL pointer or fields no calendar has (month 0 or 13 to 15, day 0,
   hour 24 to 31, ...), which must not pass for a time. */
QM_API int qm_dos_time_to_unix(uint32_t dos_time, int64_t* seconds);

/* ---- Passwords ---------------------------------------------------------------------------- */

/* Sets the password for this handle's later extractions and readers (NULL clears it), tried
   as qm_options.password is. Readers already open keep the password they were opened with.
   QM_OK or QM_ERR_ARGUMENT / QM_ERR_MEMORY. */
QM_API int qm_set_password(qm_archive* archive, const char* password);

/* ---- Threads ------------------------------------------------------------------------------ */

/* Changes how many threads this handle may start from now on (see qm_options.threads), for a
   caller that runs several handles side by side and wants one entry's blocks spread over its
   cores only when it works on one entry at a time. QM_OK or QM_ERR_ARGUMENT. */
QM_API int qm_set_threads(qm_archive* archive, unsigned threads);

/* ---- Extraction --------------------------------------------------------------------------- */

/* Receives the decoded bytes in order, `length` of them at `data` (valid during the call
   only). A non-zero answer stops the extraction, which then returns QM_ERR_ABORTED. */
typedef int (*qm_write_fn)(void* user, const void* data, size_t length);

/* Decodes the entry at `index` from its start and hands every byte to `write` (NULL: decode
   and check only, as a test does). The CRC-32 and the recorded size are checked at the end:
   QM_OK means the entry is sound, and only then are all the bytes it received the entry.
   On failure the bytes already written are what decoded before the fault, and the result
   says what it was: QM_ERR_NO_PASSWORD and QM_ERR_WRONG_PASSWORD before any byte, QM_ERR_CRC,
   QM_ERR_SIZE, QM_ERR_DATA, QM_ERR_READ, QM_ERR_METHOD, QM_ERR_ABORTED, QM_ERR_MEMORY,
   QM_ERR_ARGUMENT. A folder entry gives no bytes and QM_OK. Block-sorting entries decode on
   up to qm_options.threads threads. */
QM_API int qm_extract(qm_archive* archive, size_t index, qm_write_fn write, void* user);

/* ---- Random access ------------------------------------------------------------------------ */

typedef struct qm_reader qm_reader;

/* A reader of the entry at `index`, for reads at any offset. What one read learns (where
   blocks begin, inflate checkpoints, the cipher's keys along the data) serves every later
   one, and decoded pieces stay in the archive's cache, so reading an entry in order costs
   about what extracting it does, and a read far into it decodes only what it must. The
   entry's password is checked here: QM_ERR_NO_PASSWORD or QM_ERR_WRONG_PASSWORD with *out
   NULL. Also QM_ERR_ARGUMENT, QM_ERR_METHOD, QM_ERR_MEMORY. The reader must be closed before
   its archive handle. */
QM_API int qm_reader_open(qm_reader** out, qm_archive* archive, size_t index);

/* Reads up to `length` bytes of the entry's decoded data at `offset` into `buffer`. Returns
   the count: fewer than `length` only where the entry ends, 0 at or past its end. A negative
   result is a failure (QM_ERR_DATA, QM_ERR_READ, QM_ERR_MEMORY, ...), and says what this read
   met. Nothing is handed out that did not decode; the CRC-32 and size can only be known once
   the whole entry has been decoded, so a read that reaches the end fails with QM_ERR_CRC or
   QM_ERR_SIZE when they do not hold, and that failure sticks: every read after it fails with
   it. No other failure sticks. Where the data stops decoding or can no longer be read, every
   read that needs a byte past that point fails (QM_ERR_DATA or QM_ERR_READ) and reads before
   it still succeed; a read past where the data ends short of the recorded size fails with
   QM_ERR_SIZE without deciding the entry's check; QM_ERR_MEMORY, and QM_ERR_READ from a
   volume that failed once, may pass when the read is tried again. Safe to call from several
   threads at once. A failed read may have written decoded bytes into the buffer. */
QM_API int64_t qm_reader_pread(qm_reader* reader, void* buffer, size_t length, uint64_t offset);

/* Why the reader's last failing read failed, in words ("inflate failed (the data ends early)",
   "invalid crc", ...); "" when none has. Lives until the reader's next call. */
QM_API const char* qm_reader_error_text(const qm_reader* reader);

/* Closes the reader. NULL is allowed and does nothing. */
QM_API void qm_reader_close(qm_reader* reader);

/* ---- Reading as a stream ------------------------------------------------------------------ */

/* An archive read once, from front to back, out of the caller's read function: a pipe, a
   socket, a download, standard input. Nothing is seeked and memory stays within a few MiB
   whatever the archive's size, so this is the way for data that cannot be seeked; for a file
   that can, qm_open() gives more (every entry at once, random access, the later volumes of a
   set, threads). The entries come one at a time, in archive order:

       qm_stream *stream;
       qm_stream_open(&stream, read_fn, user, NULL);
       qm_entry entry;
       int result;
       while ((result = qm_stream_next(stream, &entry)) == QM_OK) {
           if (wanted) result = qm_stream_extract(stream, write_fn, user);   // or leave it
       }
       ... QM_END: the archive was whole; otherwise what stopped it ...
       qm_stream_close(stream);

   An entry's data is decoded by the same paths, with the same checks and results, as
   qm_extract(); block-sorting entries on the calling thread (qm_options.threads and
   cache_bytes are not used). A split set cannot be read this way: its first volume ends
   inside its data, which qm_stream_next() reports as QM_WARN_PARTIAL with data_ended_early
   (the set must be opened by name with qm_open(), or qm_open_io()).

   Names. Without qm_options.charset a stream cannot see every name before the first is given,
   as qm_open() does to choose the charset: it chooses from the names seen so far, this one
   included, by the same rule (UTF-8 while all of them are valid UTF-8 and one goes beyond
   ASCII, CP949 otherwise). A name is therefore read as UTF-8 when it and every earlier name
   allow it, and an archive whose later names are CP949 may show its first ones otherwise than
   qm_open() would; a caller that knows the charset says so. qm_stream_status() tells the
   choice in effect, and the password is tried in it. */

/* Reads up to `length` bytes into `buffer`: the count (fewer than asked is fine), 0 at the
   end of the data, a negative value on failure (the stream then stops with QM_ERR_READ). */
typedef int64_t (*qm_read_fn)(void* user, void* buffer, size_t length);

typedef struct qm_stream qm_stream;

/* Starts reading an archive from `read` (`user` is passed to it and must stay valid until
   qm_stream_close()). Nothing is read yet. `options` as for qm_open(). QM_OK, or
   QM_ERR_ARGUMENT, QM_ERR_CHARSET, QM_ERR_MEMORY with *out NULL. */
QM_API int qm_stream_open(qm_stream** out, qm_read_fn read, void* user, const qm_options* options);

/* Moves past what is left of the current entry's data (read and dropped) to the next entry and
   fills *out with it; its strings live until the next qm_stream_next() or qm_stream_close().
   QM_OK: an entry. QM_END: the archive ended where it should. Otherwise the walk has stopped,
   *out is left alone, and every later call answers the same: QM_WARN_PARTIAL when records are
   damaged or the data ends early after the entries already given (a cut stream, or the first
   volume of a split set: qm_stream_status() says data_ended_early), and before any entry
   QM_ERR_NOT_ALZ (the data does not begin like an archive), QM_ERR_DAMAGED; QM_ERR_READ when
   the read function failed; QM_ERR_ARGUMENT, QM_ERR_MEMORY. The reason in words is
   qm_stream_last_error_text(). */
QM_API int qm_stream_next(qm_stream* stream, qm_entry* out);

/* Decodes the current entry's data, once, and hands every byte to `write` (NULL: check only),
   with qm_extract()'s checks and results; QM_ERR_ARGUMENT when there is no current entry or
   its data was read already. QM_ERR_NO_PASSWORD and QM_ERR_WRONG_PASSWORD read nothing of the
   data: the entry may be extracted again once another password is set. The password is the stream's
   (qm_options.password or qm_stream_set_password()), tried in its forms as qm_extract() tries it.
 */
QM_API int qm_stream_extract(qm_stream* stream, qm_write_fn write, void* user);

/* Sets the password for the entries still to come (NULL clears it). QM_OK, QM_ERR_ARGUMENT,
   QM_ERR_MEMORY. */
QM_API int qm_stream_set_password(qm_stream* stream, const char* password);

/* What the stream has found so far, as qm_archive_status() tells it of an opened archive:
   volume_count 1, complete once qm_stream_next() answered QM_END, data_ended_early, no
   missing_volume (a stream cannot look for one), and the charset in effect. The strings live
   until the next call on the stream. */
QM_API int qm_stream_status(const qm_stream* stream, qm_archive_info* out);

/* The result of the last call on the stream that failed or warned, and its reason in words;
   QM_OK and "" when none has. The text lives until the next call on the stream. */
QM_API int qm_stream_last_error(const qm_stream* stream);
QM_API const char* qm_stream_last_error_text(const qm_stream* stream);

/* Ends the stream and frees what it holds; the read function is not called again. NULL is
   allowed and does nothing. */
QM_API void qm_stream_close(qm_stream* stream);

/* ---- Paths -------------------------------------------------------------------------------- */

/* Rules for qm_clean_path(): whose file system the path is for. */
/* '/' and NUL mean what they mean to POSIX, and a leading drive ("C:x", "C:/x") is stripped,
   as under every rule: archives come from Windows, where a drive is no folder name */
#define QM_PATH_POSIX 0x0u
#define QM_PATH_WINDOWS 0x1u      /* devices, streams, drive letters, <>:"|?*, trailing dots */
#define QM_PATH_JUNK_FOLDERS 0x2u /* keep the last part of the name only */

/* What qm_clean_path() changed, in *changes. */
#define QM_PATH_STRIPPED_ROOT 0x01u     /* a leading '/' or "\\server\" */
#define QM_PATH_STRIPPED_DRIVE 0x02u    /* "C:" */
#define QM_PATH_STRIPPED_PARENT 0x04u   /* ".." parts, dropped rather than resolved */
#define QM_PATH_RENAMED_DEVICE 0x08u    /* "CON", "nul.txt": '_' put before the name */
#define QM_PATH_RENAMED_CHARACTER 0x10u /* a reserved or control character became '_' */
#define QM_PATH_RENAMED_TRAILING 0x20u  /* a trailing dot or space became '_' */
#define QM_PATH_DIRECTORY 0x40u         /* the name ended in '/': a folder */

/* Turns an entry name (UTF-8, as qm_entry.name gives it) into a relative path that stays
   inside the folder it is extracted to, as quill extracts: no root, no drive, no "..", and
   under QM_PATH_WINDOWS nothing Windows reads as a device or stream. The result, '/'-separated
   and without a trailing '/', goes into `out` (NUL-terminated, truncated to out_size bytes);
   `out` may be NULL when out_size is 0. Returns the length the whole result needs (without the
   NUL), as snprintf does, so a caller can allocate and call again; 0 means nothing usable is
   left (a name of only "..", "/" or the like: do not extract it). QM_ERR_ARGUMENT for a NULL
   name. *changes (may be NULL) gets the QM_PATH_ bits of what changed, for a warning. */
QM_API int64_t qm_clean_path(const char* name, unsigned rules, char* out, size_t out_size,
                             unsigned* changes);

#ifdef __cplusplus
}
#endif

#endif /* QUILLMARK_H */
