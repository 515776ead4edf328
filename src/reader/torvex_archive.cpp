// The record walk: opening an archive reads its data from the first byte to the last, record
// by record, and turns every local file header into one EntryRecord. Entry data is skipped with
// one seek, so listing costs a few small reads per entry whatever the entries' sizes.
//
// Records come in any order and any number; the walk only needs each signature to be known.
// Names are kept as the bytes stored (normally CP949): converting them is the host's business.
//
// Where the format leaves room for damage, the walk refuses rather than guesses:
// - a size width above 8 cannot fit the 64-bit size fields, so the header counts as corrupted;
// - a complete header whose data runs past the end of the archive is listed, but the walk stops
//   there, since going on would read the entry's own data as records;
// - the part of a name that the data could not fill is zero, never stale heap memory.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "torvex.h"
#include "torvex_check.h"

namespace {

constexpr std::uint32_t SIGNATURE_ARCHIVE_HEADER =
    ALZ_SIGNATURE[0] | ALZ_SIGNATURE[1] << 8 | ALZ_SIGNATURE[2] << 16 |
    static_cast<std::uint32_t>(ALZ_SIGNATURE[3]) << 24;
static_assert(SIGNATURE_ARCHIVE_HEADER == 0x015A4C41u);
constexpr std::uint32_t SIGNATURE_LOCAL_HEADER = 0x015A4C42u;    // "BLZ" 1
constexpr std::uint32_t SIGNATURE_CENTRAL_RECORD = 0x015A4C43u;  // "CLZ" 1
constexpr std::uint32_t SIGNATURE_END_RECORD = 0x025A4C43u;      // "CLZ" 2

constexpr std::uint32_t ARCHIVE_HEADER_BODY = 4;
constexpr std::uint32_t CENTRAL_RECORD_BODY = 12;
constexpr std::uint32_t LOCAL_FIXED_PART = 9;
constexpr std::uint32_t ENCRYPTION_HEADER_SIZE = 12;
constexpr int MAX_SIZE_WIDTH = 8;  // bytes of a 64-bit size field
constexpr int MAX_NAME_LENGTH = 255;

std::uint64_t LittleEndian(const std::uint8_t* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

}  // namespace

// ---- entry list ------------------------------------------------------------------------------

void* CTorvex::Allocate(std::size_t bytes) {
    return Reallocate(nullptr, bytes);
}

// On failure the old block stays as it was, as realloc leaves it.
void* CTorvex::Reallocate(void* block, std::size_t bytes) {
    if (allocationsLeft_ == 0) return nullptr;
    if (allocationsLeft_ > 0) --allocationsLeft_;
    return std::realloc(block, bytes);
}

// Records are copied by value, name pointer included: the buffer belongs to the list's copy.
int CTorvex::AppendEntry(const EntryRecord& record) {
    if (entries.count == entries.capacity) {
        // Doubling must not overflow the count or, on the 32-bit target, the byte size: an
        // archive of tiny headers can hold that many entries.
        constexpr std::size_t MAX_CAPACITY =
            std::min<std::size_t>(INT32_MAX, SIZE_MAX / sizeof(EntryRecord));
        const std::int32_t grow = std::max<std::int32_t>(entries.count, 1);
        if (static_cast<std::size_t>(entries.count) + static_cast<std::size_t>(grow) >
            MAX_CAPACITY) {
            return 0;
        }
        const std::int32_t capacity = entries.count + grow;
        // realloc moves a large list by remapping its pages rather than copying them into fresh
        // ones: a listing of a hundred thousand entries spent a tenth of its time here.
        auto* items =
            static_cast<EntryRecord*>(Reallocate(entries.items, sizeof(EntryRecord) * capacity));
        if (items == nullptr) return 0;
        entries.items = items;
        entries.capacity = capacity;
    }
    entries.items[entries.count++] = record;
    return 1;
}

// ---- records ---------------------------------------------------------------------------------

CTorvex::SignatureOutcome CTorvex::NextSignature(std::uint32_t* signature) {
    std::uint8_t bytes[4];
    if (Read(bytes, sizeof bytes, nullptr)) {
        *signature = static_cast<std::uint32_t>(LittleEndian(bytes, 4));
        return SIGNATURE_READ;
    }
    if (AtEnd()) return SIGNATURE_END_OF_DATA;
    lastError = ERR_CANT_READ_SIGNATURE;
    return SIGNATURE_FAILED;
}

int CTorvex::ParseArchiveHeader() {
    std::uint8_t body[ARCHIVE_HEADER_BODY];
    if (!Read(body, sizeof body, nullptr)) {
        TORVEX_CHECK_REPORT();
        lastError = ERR_CANT_READ_FILE;
        return 0;
    }
    return 1;
}

int CTorvex::ParseLocalHeader() {
    EntryRecord record;
    std::memset(&record, 0, sizeof record);

    std::uint8_t fixed[LOCAL_FIXED_PART];
    if (!Read(fixed, sizeof fixed, nullptr)) {
        lastError = ERR_READ_HEADER;
        return 0;
    }
    record.nameLength = static_cast<std::int16_t>(LittleEndian(fixed, 2));
    record.attributes = fixed[2];
    record.dosDateTime = static_cast<std::uint32_t>(LittleEndian(fixed + 3, 4));
    record.flags = fixed[7];
    record.byteAfterFlags = fixed[8];

    const int sizeWidth = record.flags >> 4;
    if (sizeWidth > MAX_SIZE_WIDTH) {
        lastError = ERR_CORRUPTED_FILE;
        return 0;
    }

    // Only the fixed part decides whether the header stands; a header cut short by the end of
    // the data is listed with what arrived. `complete` only tells the two apart when its data
    // turns out to lie beyond the end.
    bool complete = true;
    auto readField = [this, &complete](std::uint8_t* field, int count) {
        std::memset(field, 0, static_cast<std::size_t>(count));
        complete &= Read(field, static_cast<std::uint32_t>(count), nullptr) == 1;
    };
    if (sizeWidth != 0) {
        // Field by field, as the format is laid out: a header cut inside these fields reports
        // each read that could not be completed.
        std::uint8_t crc[4];
        std::uint8_t compressedSize[MAX_SIZE_WIDTH];
        std::uint8_t uncompressedSize[MAX_SIZE_WIDTH];
        readField(&record.method, 1);
        readField(&record.byteAfterMethod, 1);
        readField(crc, 4);
        readField(compressedSize, sizeWidth);
        readField(uncompressedSize, sizeWidth);
        record.crc = static_cast<std::uint32_t>(LittleEndian(crc, 4));
        record.compressedSize = LittleEndian(compressedSize, sizeWidth);
        record.uncompressedSize = LittleEndian(uncompressedSize, sizeWidth);
    }

    if (record.nameLength < 0) {
        lastError = ERR_INVALID_FILENAME_LENGTH;
        return 0;
    }
    const std::size_t storedLength = static_cast<std::size_t>(record.nameLength);
    char* name = static_cast<char*>(Allocate(storedLength + 1));
    if (name == nullptr) {
        lastError = ERR_INVALID_FILENAME_LENGTH;
        return 0;
    }
    std::memset(name, 0, storedLength + 1);
    std::uint32_t nameRead = 0;
    complete &= Read(name, static_cast<std::uint32_t>(storedLength), &nameRead) == 1;
    record.storedNameLength = static_cast<std::uint16_t>(nameRead);
    if (record.nameLength > MAX_NAME_LENGTH) {
        // The host's form is cut to 255 bytes; tools keep the whole name beside it.
        record.wholeName = static_cast<char*>(Allocate(storedLength + 1));
        if (record.wholeName == nullptr) {
            std::free(name);
            lastError = ERR_INVALID_FILENAME_LENGTH;
            return 0;
        }
        std::memcpy(record.wholeName, name, storedLength + 1);
        record.nameLength = MAX_NAME_LENGTH;
    }
    name[record.nameLength] = '\0';
    record.name = name;

    if (IsEncrypted(record.flags)) {
        readField(record.encryptionHeader, ENCRYPTION_HEADER_SIZE);
    }

    record.dataPosition = Tell();
    // A sum beyond 64 bits is a target beyond the end: the walk never moves backwards.
    const std::uint64_t dataEnd = record.compressedSize > UINT64_MAX - record.dataPosition
                                      ? UINT64_MAX
                                      : record.dataPosition + record.compressedSize;
    const int dataInside = Seek(dataEnd);

    if (!AppendEntry(record)) {
        std::free(name);
        std::free(record.wholeName);
        lastError = ERR_MEMORY_ALLOCATION;
        return 0;
    }
    if (!dataInside) dataEndedEarly_ = true;
    if (!dataInside && complete) {
        lastError = ERR_CORRUPTED_FILE;
        return 0;
    }
    return 1;
}

int CTorvex::ParseCentralRecord() {
    std::uint8_t body[CENTRAL_RECORD_BODY];
    if (!Read(body, sizeof body, nullptr)) {
        lastError = ERR_CANT_READ_CENTRAL_DIRECTORY;
        return 0;
    }
    return 1;
}

int CTorvex::ParseEndRecord() {
    return 1;
}

// ---- public operations -----------------------------------------------------------------------

CTorvex::CTorvex()
    : currentVolume(-1),
      volumeCount(0),
      position(0),
      volumeOffset(0),
      endOfData(0),
      keys{0, 0, 0},
      entries{nullptr, 0, 0},
      lastError(ERR_NONE),
      currentEntry(nullptr) {
    std::memset(volumes, 0, sizeof volumes);
}

CTorvex::~CTorvex() {
    Close();
    std::free(entries.items);
    entries = EntryList{nullptr, 0, 0};
    WipePassword();
}

int CTorvex::Open(const char* name) {
    dataEndedEarly_ = false;
    if (!OpenVolumes(name)) {
        lastError = ERR_CANT_OPEN_ARCHIVE;
        return 0;
    }
    bool archiveHeaderRead = false;
    for (;;) {
        switch (WalkRecord(&archiveHeaderRead)) {
            case WALK_RECORD:
                break;
            case WALK_END:
                return 1;
            case WALK_FAILED:
                return 0;
        }
    }
}

CTorvex::WalkOutcome CTorvex::WalkRecord(bool* archiveHeaderRead) {
    // A read that failed at or past the end of the last volume means the data ran out.
    const auto ranOut = [this] { return endOfData != 0 || currentVolume >= volumeCount; };
    const std::uint64_t recordStart = Tell();
    std::uint32_t signature = 0;
    const SignatureOutcome outcome = NextSignature(&signature);
    if (outcome == SIGNATURE_END_OF_DATA) return WALK_END;
    if (outcome == SIGNATURE_FAILED) {
        lastError = *archiveHeaderRead ? ERR_CORRUPTED_FILE : ERR_NOT_ALZ_FILE;
        if (ranOut()) dataEndedEarly_ = true;
        return WALK_FAILED;
    }

    int parsed;
    switch (signature) {
        case SIGNATURE_ARCHIVE_HEADER:
            parsed = ParseArchiveHeader();
            *archiveHeaderRead = true;
            break;
        case SIGNATURE_LOCAL_HEADER:
            parsed = ParseLocalHeader();
            break;
        case SIGNATURE_CENTRAL_RECORD:
            parsed = ParseCentralRecord();
            break;
        case SIGNATURE_END_RECORD:
            parsed = ParseEndRecord();
            break;
        default:
            TORVEX_CHECK_REPORT();
            lastError = ERR_CORRUPTED_FILE;
            if (InLastTrailingBytes(recordStart)) dataEndedEarly_ = true;
            return WALK_FAILED;
    }
    if (!parsed) {
        if (ranOut()) dataEndedEarly_ = true;
        return WALK_FAILED;
    }
    return endOfData ? WALK_END : WALK_RECORD;
}

void CTorvex::Close() {
    CloseVolumes();
    for (EntryRecord& entry : entries) {
        std::free(entry.name);
        entry.name = nullptr;
        std::free(entry.wholeName);
        entry.wholeName = nullptr;
    }
    currentEntry = nullptr;
}

void CTorvex::SelectEntry(EntryRecord* entry) {
    currentEntry = entry;
}
