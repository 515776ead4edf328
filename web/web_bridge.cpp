// The WebAssembly module of the page: libquillmark with its volumes read from the browser's
// File objects and its output handed to JavaScript, for worker.js, which is its only caller.
//
// One archive is open at a time per module, so the state is a handful of globals and every
// call is a plain function of numbers and UTF-8 strings that cwrap can pass. The module runs
// on the page's worker thread and opens the archive with threads = 0: a browser starts
// threads only with SharedArrayBuffer, which it gives to pages served with COOP and COEP
// headers, and a page anyone can put on any static host cannot count on those.
//
// Reads are synchronous (FileReaderSync on a slice of the File), so the library's read_at
// contract holds as it is, and only the bytes asked for are read: a listing of a 4 GiB set
// touches its records, not its data.
#include <emscripten.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "quillmark.h"

namespace {

// worker.js sets Module.webVolumes (open, size, readAt) before it opens an archive and
// Module.webSink before each extraction; offsets and sizes pass as doubles, exact to 2^53.
EM_JS(int, JsVolumeOpen, (unsigned index), { return Module.webVolumes.open(index); });
EM_JS(double, JsVolumeSize, (unsigned index), { return Module.webVolumes.size(index); });
EM_JS(double, JsVolumeReadAt, (unsigned index, void* buffer, size_t length, double offset),
      { return Module.webVolumes.readAt(index, buffer, length, offset); });
EM_JS(int, JsWrite, (const void* data, size_t length), { return Module.webSink(data, length); });

qm_archive* archive = nullptr;
std::string text;  // the string the last call that returns one handed out

int VolumeOpen(void*, unsigned index, void** volume) {
    const int result = JsVolumeOpen(index);
    *volume = reinterpret_cast<void*>(static_cast<std::uintptr_t>(index));
    return result;
}

unsigned IndexOf(void* volume) {
    return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(volume));
}

int64_t VolumeSize(void*, void* volume) {
    return static_cast<int64_t>(JsVolumeSize(IndexOf(volume)));
}

int64_t VolumeReadAt(void*, void* volume, void* buffer, size_t length, uint64_t offset) {
    return static_cast<int64_t>(
        JsVolumeReadAt(IndexOf(volume), buffer, length, static_cast<double>(offset)));
}

int Write(void*, const void* data, size_t length) {
    return JsWrite(data, length);
}

bool EntryInfo(size_t index, qm_entry* entry) {
    return qm_entry_info(archive, index, entry) == QM_OK;
}

const char* Hand(std::string value) {
    text = std::move(value);
    return text.c_str();
}

}  // namespace

extern "C" {

// Opens the volumes worker.js serves; the result of qm_open_io. A charset of "" is the
// library's default (CP949).
EMSCRIPTEN_KEEPALIVE int web_open(const char* charset) {
    qm_close(archive);
    archive = nullptr;
    qm_options options;
    qm_options_init(&options);
    options.threads = 0;
    options.charset = charset[0] != '\0' ? charset : nullptr;
    qm_volume_io io{};
    io.struct_size = sizeof io;
    io.open = VolumeOpen;
    io.size = VolumeSize;
    io.read_at = VolumeReadAt;
    return qm_open_io(&archive, &io, nullptr, &options);
}

EMSCRIPTEN_KEEPALIVE void web_close() {
    qm_close(archive);
    archive = nullptr;
}

EMSCRIPTEN_KEEPALIVE const char* web_open_error_text() {
    return qm_open_error_text();
}
EMSCRIPTEN_KEEPALIVE const char* web_error_text(int result) {
    return qm_error_text(result);
}
EMSCRIPTEN_KEEPALIVE const char* web_last_error_text() {
    return qm_last_error_text(archive);
}

// What opening found: which of these is asked for by `what` keeps the call to numbers.
EMSCRIPTEN_KEEPALIVE double web_status(int what) {
    qm_archive_info info{};
    if (qm_archive_status(archive, &info) != QM_OK) return -1;
    switch (what) {
        case 0:
            return info.volume_count;
        case 1:
            return info.complete;
        case 2:
            return info.data_ended_early;
        default:
            return -1;
    }
}

EMSCRIPTEN_KEEPALIVE const char* web_missing_volume() {
    qm_archive_info info{};
    if (qm_archive_status(archive, &info) != QM_OK) return "";
    return Hand(info.missing_volume);
}

EMSCRIPTEN_KEEPALIVE double web_entry_count() {
    return static_cast<double>(qm_entry_count(archive));
}

EMSCRIPTEN_KEEPALIVE const char* web_entry_name(double index) {
    qm_entry entry;
    return EntryInfo(static_cast<size_t>(index), &entry) ? Hand(entry.name) : "";
}

// One number of the entry's record: 0 size, 1 packed size, 2 method, 3 DOS time,
// 4 directory, 5 encrypted, 6 CRC-32.
EMSCRIPTEN_KEEPALIVE double web_entry_field(double index, int what) {
    qm_entry entry;
    if (!EntryInfo(static_cast<size_t>(index), &entry)) return -1;
    switch (what) {
        case 0:
            return static_cast<double>(entry.size);
        case 1:
            return static_cast<double>(entry.compressed_size);
        case 2:
            return entry.method;
        case 3:
            return entry.dos_time;
        case 4:
            return entry.is_directory;
        case 5:
            return entry.is_encrypted;
        case 6:
            return entry.crc32;
        default:
            return -1;
    }
}

// The entry's name as a relative path that stays inside whatever folder the user unpacks to,
// on any system: the zip of "Download all" may be opened on Windows. "" when nothing usable
// is left of it.
EMSCRIPTEN_KEEPALIVE const char* web_clean_path(const char* name) {
    const int64_t needed = qm_clean_path(name, QM_PATH_WINDOWS, nullptr, 0, nullptr);
    if (needed <= 0) return "";
    std::string path(static_cast<size_t>(needed) + 1, '\0');
    qm_clean_path(name, QM_PATH_WINDOWS, &path[0], path.size(), nullptr);
    path.resize(static_cast<size_t>(needed));
    return Hand(std::move(path));
}

// The password stays in the library's copy, which it wipes when it is replaced or the archive
// closes; worker.js passes it through a buffer it wipes itself.
EMSCRIPTEN_KEEPALIVE int web_set_password(const char* password) {
    return qm_set_password(archive, password[0] != '\0' ? password : nullptr);
}

// The whole entry, checked, through Module.webSink; qm_extract's result.
EMSCRIPTEN_KEEPALIVE int web_extract(double index) {
    return qm_extract(archive, static_cast<size_t>(index), Write, nullptr);
}

// The first `length` bytes of the entry (fewer only where it ends) into `buffer`, for a
// preview of an entry too large to decode whole: the count, or a negative result. A read
// that does not reach the end cannot check the CRC-32, so the caller says it is the start.
EMSCRIPTEN_KEEPALIVE double web_read_start(double index, void* buffer, double length) {
    qm_reader* reader = nullptr;
    const int opened = qm_reader_open(&reader, archive, static_cast<size_t>(index));
    if (opened != QM_OK) return opened;
    size_t got = 0;
    int64_t result = 0;
    while (got < static_cast<size_t>(length)) {
        result = qm_reader_pread(reader, static_cast<char*>(buffer) + got,
                                 static_cast<size_t>(length) - got, got);
        if (result <= 0) break;
        got += static_cast<size_t>(result);
    }
    if (result < 0) {
        Hand(qm_reader_error_text(reader));
        qm_reader_close(reader);
        return static_cast<double>(result);
    }
    qm_reader_close(reader);
    return static_cast<double>(got);
}

// The text web_read_start's failure left.
EMSCRIPTEN_KEEPALIVE const char* web_read_error_text() {
    return text.c_str();
}

}  // extern "C"
