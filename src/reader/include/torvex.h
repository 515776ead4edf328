// CTorvex, the archive reader: one per open archive. It presents the volumes of a set as one
// stream of archive data, walks the ALZ records into an entry list, and extracts the current
// entry by its method with the CRC-32 checked. Operations return 1 for success and 0 for
// failure and leave the reason in lastError, as the host-facing code expects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform_file.h"
#include "reader_error.h"

constexpr int TORVEX_MAX_VOLUMES = 1000;

// One opened volume file.
struct VolumeRecord {
    PlatformHandle handle;
    std::uint64_t size;         // file size, taken at open
    std::int32_t leadingSkip;   // 0 on the first volume, 8 on the others
    std::int32_t trailingSkip;  // 16, and 0 on the last volume
};

// The three keys of the traditional PKWARE stream cipher.
struct KeyState {
    std::uint32_t key0;
    std::uint32_t key1;
    std::uint32_t key2;
};

// The four bytes every archive begins with: "ALZ" 1.
constexpr std::uint8_t ALZ_SIGNATURE[4] = {'A', 'L', 'Z', 0x01};
// The attribute bit of an entry that is a folder (as in the host's find-data records).
constexpr std::uint8_t ENTRY_ATTRIBUTE_DIRECTORY = 0x10;
// An entry's compression method, as its local file header stores it.
enum EntryMethod : std::uint8_t { METHOD_STORED = 0, METHOD_DLZ = 1, METHOD_DEFLATE = 2 };

// One entry as read from its local file header.
struct EntryRecord {
    std::int16_t nameLength;    // as stored; lowered to 255 once the name is read
    std::uint8_t attributes;    // ENTRY_ATTRIBUTE_DIRECTORY marks a directory
    std::uint32_t dosDateTime;  // DOS time in the low 16 bits, date in the high 16
    std::uint8_t flags;         // bit 0 encrypted, bits 4..7 the size width
    std::uint8_t byteAfterFlags;
    std::uint8_t method;  // an EntryMethod, or one we don't know
    std::uint8_t byteAfterMethod;
    std::uint32_t crc;
    std::uint64_t compressedSize;
    std::uint64_t uncompressedSize;
    char* name;                  // owned; NUL after at most 255 bytes (the host's form)
    char* wholeName;             // owned; the whole stored name when longer, else null
    std::uint64_t dataPosition;  // archive-data position of the first data byte
    std::uint8_t encryptionHeader[12];
    // How many of the name's stored bytes WholeName holds (all of them, unless the data ended
    // inside the name): a NUL among them is one of its bytes, not its end.
    std::uint16_t storedNameLength;
};

// The name as stored, however long: tools list, match and extract by it, since two names that
// differ only after byte 255 are different entries. The host's record holds no more than 255.
inline const char* WholeName(const EntryRecord& entry) {
    return entry.wholeName != nullptr ? entry.wholeName : entry.name;
}

// The entry list: records held by value in one block that grows by doubling.
struct EntryList {
    EntryRecord* items;
    std::int32_t count;
    std::int32_t capacity;

    EntryRecord* begin() const { return items; }
    EntryRecord* end() const { return items + count; }
};

// A streaming destination for extraction: it receives every decoded byte in order. Returning
// false stops the extraction (lastError "user aborted").
class ExtractSink {
  public:
    virtual ~ExtractSink() = default;
    virtual bool Write(const std::uint8_t* data, std::uint32_t length) = 0;
};

// The destination of one extraction: the caller's memory buffer, or a sink.
struct ExtractTarget {
    std::uint8_t* buffer;  // may be null: decode and check only
    std::uint32_t bufferSize;
    std::uint32_t written;  // bytes stored so far
    bool overflowReported;  // the buffer refused a chunk; nothing more is stored
    ExtractSink* sink;      // when set, receives the bytes instead of buffer
    bool aborted;           // the sink refused; the path stops
    std::uint64_t decoded;  // every byte the path handed over, whether stored or not
};

struct DlzReader;
class CTorvex;

// Decoded output of the block-sorting path goes to the target in chunks of this size, from
// every decoder of it, so a target sees the same writes whichever decoder ran.
constexpr std::uint32_t DLZ_OUTPUT_CHUNK = 8192;

// Decodes a block-sorting entry in place of CTorvex::DecodeDlz, with the same contract: the
// same bytes to the target in the same chunks, the same result and lastError. A caller that
// may run threads plugs one in through CTorvex::blockDecoder; the plugin never does.
class DlzEntryDecoder {
  public:
    virtual ~DlzEntryDecoder() = default;
    virtual int Decode(CTorvex* reader, ExtractTarget* target, EntryRecord* entry) = 0;
};

// Where a reader's check reports go instead of standard output (torvex_check.h). The hook
// runs on the thread that is using the reader, with the source file's base name.
struct TorvexCheckHook {
    void (*report)(void* context, const char* sourceName, int line) = nullptr;  // null: print
    void* context = nullptr;
};

// Where a reader's volumes come from instead of files opened by name, for a library caller
// that serves them itself (from memory, its own file objects, a browser's files). Handles are
// the source's own values; reads are positional, as PlatformReadAt's, and may come from several
// threads at once through readers that share the volumes. The plugin never sets one.
class VolumeSource {
  public:
    enum OpenOutcome { VOLUME_OPENED, VOLUME_ABSENT, VOLUME_FAILED };
    virtual ~VolumeSource() = default;
    // Volume `index` (0 the first); ABSENT ends the set there, as a missing file does.
    virtual OpenOutcome Open(int index, PlatformHandle* handle, std::uint64_t* size) = 0;
    // PlatformReadAt's contract: OK with a short count only where the volume ends.
    virtual PlatformReadResult ReadAt(PlatformHandle handle, std::uint64_t offset, void* buffer,
                                      std::uint32_t count, std::uint32_t* delivered) = 0;
    virtual void Close(PlatformHandle handle) = 0;
    // The name a missing volume is reported by (MissingVolume()).
    virtual std::string VolumeName(int index) const = 0;
};

// A CRC-32 update, as zlib's crc32 computes it: `crc` is the value so far (0 to begin).
using CrcFunction = std::uint32_t (*)(std::uint32_t crc, const std::uint8_t* bytes,
                                      std::uint32_t count);

// How an extraction from above the reader is made: what the caller brings for it, handed to
// the extraction rather than left in the reader's fields.
struct ExtractContext {
    CrcFunction crc = nullptr;  // the CRC-32 every path computes with; null: zlib's
};

class CTorvex {
  public:
    CTorvex();
    ~CTorvex();
    CTorvex(const CTorvex&) = delete;
    CTorvex& operator=(const CTorvex&) = delete;

    // Archive.
    int Open(const char* name);
    void Close();
    void SelectEntry(EntryRecord* entry);

    // Volume set.
    int OpenVolumes(const char* name);
    void CloseVolumes();
    int AtEnd() const;
    std::uint64_t Tell() const;
    int Seek(std::uint64_t target);
    int Read(void* buffer, std::uint32_t count, std::uint32_t* countRead);
    // Reads the volume set another reader has open, through its handles: no file is opened
    // again, and both see the same volumes. The owner keeps the handles and must outlive this
    // reader; reads are positional, so both may read at the same time from two threads.
    // Returns 1 if the owner has a set open.
    int ShareVolumes(const CTorvex& owner);

    // Record walk, used by Open.
    enum SignatureOutcome { SIGNATURE_READ, SIGNATURE_END_OF_DATA, SIGNATURE_FAILED };
    SignatureOutcome NextSignature(std::uint32_t* signature);
    int ParseArchiveHeader();
    int ParseLocalHeader();
    int ParseCentralRecord();
    int ParseEndRecord();
    // One step of the walk Open makes, from the current position: RECORD after a record (a
    // local file header appends its entry), END when the data ended where a record may, FAILED
    // with lastError set. `archiveHeaderRead` carries what the walk has met from step to step.
    enum WalkOutcome { WALK_RECORD, WALK_END, WALK_FAILED };
    WalkOutcome WalkRecord(bool* archiveHeaderRead);

    // Extraction of currentEntry.
    // The result speaks of the entry, whatever the buffer took; `fitted`, when given, tells
    // whether every decoded byte went into the buffer (always so for a null buffer), and
    // `decoded` how many bytes the entry's data gave, stored or not.
    int ExtractToMemory(void* buffer, std::uint32_t bufferSize, bool* fitted = nullptr,
                        std::uint64_t* decoded = nullptr);
    int ExtractToSink(ExtractSink* sink);
    int ExtractByMethod(ExtractTarget* target);
    int CopyStored(ExtractTarget* target, EntryRecord* entry);
    int DecodeDlz(ExtractTarget* target, EntryRecord* entry);
    int InflateEntry(ExtractTarget* target, EntryRecord* entry);
    int WriteToTarget(ExtractTarget* target, const std::uint8_t* data, std::uint32_t length);

    // Decryption.
    // A null password clears it. The password lives only in this object and is wiped when it
    // is replaced or the reader is destroyed.
    void SetPassword(const char* password);
    // Sets keys to the entry's state at its first data byte, from the password and the
    // entry's header; 0 with lastError "password was not set" or "invalid password".
    int PrepareKeys(const EntryRecord& entry);
    static int IsEncrypted(int flagByte);
    int IsCurrentEntryEncrypted() const;
    static std::uint32_t CrcStep(std::uint32_t value, std::uint8_t byte);
    void UpdateKeys(std::uint8_t plain);
    std::uint8_t KeystreamByte() const;
    void DecryptBuffer(std::uint32_t count, std::uint8_t* bytes);

    // ---- for the engine above the reader ------------------------------------------------
    // The fields below keep their layout and order, and the plugin's handlers use them as the
    // host's reader was used. Nothing else outside src/reader reads or writes them: what the
    // engine needs of them comes through these members.

    // Bytes of archive data the open set presents: every volume less its leading and trailing
    // bytes.
    std::uint64_t DataSize() const;
    // The entries the walk read, in archive order.
    const EntryList& Entries() const { return entries; }
    // Volumes of the set that opened.
    std::int32_t VolumeCount() const { return volumeCount; }
    // The entry SelectEntry made current, or null.
    EntryRecord* CurrentEntry() const { return currentEntry; }
    // Why the last operation failed: a ReaderError, ERR_NONE after success.
    std::int32_t LastError() const { return lastError; }
    // For a path that stands in for one of the reader's own (a larger copy, a whole-entry
    // inflate, a parallel decoder): it leaves the reason the reader's path would have left.
    void SetLastError(std::int32_t error) { lastError = error; }
    // The cipher's state at the entry's first data byte, from the password (PrepareKeys's
    // result and lastError).
    int EntryKeys(const EntryRecord& entry, KeyState* out);
    // Deciphers bytes that follow the cipher state *state, which moves on past them; the
    // reader's own keys stay as they were. For a caller that deciphers an entry out of order,
    // from states it keeps along the data.
    void DecryptWith(KeyState* state, std::uint32_t count, std::uint8_t* bytes);
    // ExtractToSink with what the caller brings.
    int ExtractToSink(ExtractSink* sink, const ExtractContext& context);
    // For a walk that goes one record at a time and keeps only the entry it stands on: every
    // entry so far is let go (names freed, no current entry), the list's storage kept.
    void ForgetEntries();
    // For a volume source that learns a volume's size while it is read (a stream): the size
    // the volume set reckons with from now on.
    void SetVolumeSize(std::int32_t index, std::uint64_t size);

    // Volume set, in this order first in the object.
    VolumeRecord volumes[TORVEX_MAX_VOLUMES];
    std::int32_t currentVolume;
    std::int32_t volumeCount;
    std::uint64_t position;
    std::uint64_t volumeOffset;
    std::int32_t endOfData;
    // A window of the current volume's data bytes, so that the record walk's many small reads
    // and the seeks between them cost no system call while they stay inside it.
    std::uint8_t* readBuffer = nullptr;  // allocated on the first buffered read
    std::int32_t bufferVolume = -1;      // the volume the window holds bytes of
    std::uint64_t bufferStart = 0;       // file offset of the window's first byte
    std::uint32_t bufferLength = 0;
    bool ownsVolumes = true;  // false while reading another reader's set

    KeyState keys;

    EntryList entries;
    std::int32_t lastError;  // a ReaderError
    EntryRecord* currentEntry;

    // When set, block-sorting entries are decoded by it instead of DecodeDlz. Not owned.
    DlzEntryDecoder* blockDecoder = nullptr;
    // When set, the extraction paths compute their CRC-32 with it instead of zlib's crc32: a
    // tool may bring a faster one, while the plugin keeps the host's.
    CrcFunction crcFunction = nullptr;
    // Every extraction path's CRC-32 update: crcFunction, else zlib's.
    std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* bytes, std::uint32_t count) const;

    // When set, OpenVolumes takes the volumes from it and ignores the name, and every volume
    // read and close goes to it. Not owned; it must outlive the open set. Readers sharing the
    // volumes share the source.
    VolumeSource* volumeSource = nullptr;

    // Check reports go to this hook when it has a function, else to standard output.
    TorvexCheckHook checkHook;
    void ReportCheck(const char* sourceFile, int line);

    // Tests only: let `count` more heap allocations of the walk (names, list growth) succeed,
    // then fail every one after; a negative count never fails. Kept per object, not global.
    void FailAllocationsAfterForTest(int count) { allocationsLeft_ = count; }

    // For tools, after Open. The name of the first later volume that could not be opened,
    // which ended the set ("" when none was looked for or all 1000 opened); and whether the
    // walk failed because the archive data ended before a record or an entry's data did, or
    // at a record in the last 16 bytes of the data, where a volume that is not the last keeps
    // its trailing bytes. Together they tell a missing volume from other damage.
    const std::string& MissingVolume() const { return missingVolume_; }
    bool DataEndedEarly() const { return dataEndedEarly_; }

  private:
    // Whether the archive-data position lies in the last TRAILING_SKIP bytes of the data.
    bool InLastTrailingBytes(std::uint64_t at) const;
    void* Allocate(std::size_t bytes);
    void* Reallocate(void* block, std::size_t bytes);
    int AppendEntry(const EntryRecord& record);
    void WipePassword();

    std::string password_;
    bool hasPassword_ = false;
    std::string missingVolume_;
    bool dataEndedEarly_ = false;
    int allocationsLeft_ = -1;
};
