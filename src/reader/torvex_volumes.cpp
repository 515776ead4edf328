// The volume set: the files of one archive seen as a single stream of archive data.
//
// Every volume after the first starts with 8 bytes that are not archive data, and every volume
// but the last ends with 16 such bytes. The layers above only ever see archive-data positions;
// this file is the one place that knows where a position lives on disk.
//
// Reads are positional and go through a window of the current volume's data bytes. The record
// walk asks for a few bytes at a time and seeks over each entry's data; with the window, a
// listing costs one system call per window instead of about ten per entry, and a seek that
// lands inside it costs none. Callers still see exactly what unbuffered reads would give them:
// the window never holds bytes beyond the volume's data, a chunk is served from it only when it
// lies wholly inside, and a chunk the file cannot fill fails the same way as before. A request
// as large as the window goes straight to the caller's buffer. Because no read depends on a
// file pointer, readers on other threads may share the handles (ShareVolumes).
//
// A volume too small to hold its own leading and trailing bytes carries no data at all; it is
// stepped over, never read, so a damaged set can neither deliver bytes it doesn't have nor
// report its end early.
//
// A reader given a VolumeSource takes its volumes from there instead of opening files by name;
// everything else in this file is the same for both, so a caller serving volumes from memory
// sees the set exactly as one made of files.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform_file_lookup.h"
#include "torvex.h"
#include "torvex_check.h"

namespace {

constexpr std::int32_t LEADING_SKIP = 8;
constexpr std::int32_t TRAILING_SKIP = 16;
// The derived names replace this many characters at the end of the first name.
constexpr std::size_t SUFFIX_LENGTH = 3;
// Large enough that the walk of an archive of small entries reads each byte once, small enough
// to cost nothing beside an open archive.
constexpr std::uint32_t READ_WINDOW_SIZE = 64 * 1024;

std::uint64_t DataCount(const VolumeRecord& volume) {
    const std::uint64_t skips = static_cast<std::uint64_t>(volume.leadingSkip) +
                                static_cast<std::uint64_t>(volume.trailingSkip);
    return volume.size > skips ? volume.size - skips : 0;
}

// The file offset just behind the volume's last data byte.
std::uint64_t DataEnd(const VolumeRecord& volume) {
    return static_cast<std::uint64_t>(volume.leadingSkip) + DataCount(volume);
}

// Moves reading on to the next volume that has data once the current one is used up. Past the
// last volume the set has ended: currentVolume then stands beyond the table until a Seek.
void StepToNextVolume(CTorvex* reader) {
    for (;;) {
        if (reader->currentVolume >= reader->volumeCount - 1) {
            reader->endOfData = 1;
            reader->currentVolume = reader->volumeCount;
            return;
        }
        ++reader->currentVolume;
        const VolumeRecord& next = reader->volumes[reader->currentVolume];
        reader->volumeOffset = static_cast<std::uint64_t>(next.leadingSkip);
        if (DataCount(next) > 0) return;
    }
}

PlatformReadResult VolumeReadAt(const CTorvex* reader, PlatformHandle handle, std::uint64_t offset,
                                void* out, std::uint32_t n, std::uint32_t* arrived) {
    if (reader->volumeSource != nullptr) {
        return reader->volumeSource->ReadAt(handle, offset, out, n, arrived);
    }
    return PlatformReadAt(handle, offset, out, n, arrived);
}

// Opens volume i of the set whose volume names are derived from volumeName (changed in place
// for i >= 1); false when there is no such volume.
bool OpenVolume(CTorvex* reader, int i, char* volumeName, std::size_t length,
                VolumeRecord* volume) {
    if (reader->volumeSource != nullptr) {
        return reader->volumeSource->Open(i, &volume->handle, &volume->size) ==
               VolumeSource::VOLUME_OPENED;
    }
    if (i >= 1) {
        char suffix[SUFFIX_LENGTH + 1];
        std::snprintf(suffix, sizeof suffix, "%c%02d", 'a' + (i - 1) / 100, (i - 1) % 100);
        std::memcpy(volumeName + length - SUFFIX_LENGTH, suffix, SUFFIX_LENGTH);
    }
    PlatformHandle handle = PlatformOpenRead(volumeName);
    // Windows tools write later volumes in capitals too (SET.A00), and a name derived from
    // "SET.ALZ" asks for "SET.a00"; the first volume is the caller's exact choice.
    std::string caseVariant;
    if (handle == PLATFORM_NO_HANDLE && i >= 1 &&
        PlatformFindIgnoringCase(volumeName, &caseVariant)) {
        handle = PlatformOpenRead(caseVariant.c_str());
    }
    if (handle == PLATFORM_NO_HANDLE) return false;
    volume->handle = handle;
    volume->size = PlatformFileSize(handle);
    return true;
}

// Delivers the n bytes at the current volume's offset (all of them lie before dataEnd) into
// out, and in *arrived how many the file gave. Served from the window when they are all in it;
// otherwise the window is refilled from this offset, as far as the volume's data goes.
PlatformReadResult ReadChunk(CTorvex* reader, std::uint64_t dataEnd, std::uint8_t* out,
                             std::uint32_t n, std::uint32_t* arrived) {
    const std::uint64_t offset = reader->volumeOffset;
    if (reader->bufferVolume == reader->currentVolume && offset >= reader->bufferStart &&
        offset - reader->bufferStart <= reader->bufferLength &&
        n <= reader->bufferLength - (offset - reader->bufferStart)) {
        std::memcpy(out, reader->readBuffer + (offset - reader->bufferStart), n);
        *arrived = n;
        return PlatformReadResult::OK;
    }
    const PlatformHandle handle = reader->volumes[reader->currentVolume].handle;
    if (n >= READ_WINDOW_SIZE) return VolumeReadAt(reader, handle, offset, out, n, arrived);
    if (reader->readBuffer == nullptr) {
        reader->readBuffer = static_cast<std::uint8_t*>(std::malloc(READ_WINDOW_SIZE));
        if (reader->readBuffer == nullptr) {
            return VolumeReadAt(reader, handle, offset, out, n, arrived);
        }
    }
    const std::uint64_t left = dataEnd - offset;
    const std::uint32_t want =
        left < READ_WINDOW_SIZE ? static_cast<std::uint32_t>(left) : READ_WINDOW_SIZE;
    std::uint32_t got = 0;
    const PlatformReadResult result =
        VolumeReadAt(reader, handle, offset, reader->readBuffer, want, &got);
    reader->bufferVolume = reader->currentVolume;
    reader->bufferStart = offset;
    // Bytes of a failed read are passed on as a direct read would leave them, never kept.
    reader->bufferLength = result == PlatformReadResult::OK ? got : 0;
    *arrived = got < n ? got : n;
    std::memcpy(out, reader->readBuffer, *arrived);
    return result;
}

void ForgetWindow(CTorvex* reader) {
    std::free(reader->readBuffer);
    reader->readBuffer = nullptr;
    reader->bufferVolume = -1;
    reader->bufferStart = 0;
    reader->bufferLength = 0;
}

}  // namespace

int CTorvex::OpenVolumes(const char* name) {
    // A reader holds one set; a second call must not leak the handles of the first.
    if (volumeCount > 0) CloseVolumes();

    const std::size_t length = std::strlen(name);
    char* volumeName = static_cast<char*>(std::malloc(length + 1));
    if (volumeName == nullptr) return 0;
    std::memcpy(volumeName, name, length + 1);

    position = 0;
    volumeOffset = 0;
    volumeCount = 0;
    currentVolume = 0;
    endOfData = 0;
    missingVolume_.clear();

    // A name too short to carry the three-character suffix can only be a single volume.
    const int slots = length >= SUFFIX_LENGTH || volumeSource != nullptr ? TORVEX_MAX_VOLUMES : 1;
    for (int i = 0; i < slots; ++i) {
        VolumeRecord& volume = volumes[i];
        if (!OpenVolume(this, i, volumeName, length, &volume)) {
            // The set ends here; if the data turns out to end early, this is the file to blame.
            if (i >= 1) {
                missingVolume_ = volumeSource != nullptr ? volumeSource->VolumeName(i) : volumeName;
            }
            break;
        }
        volume.leadingSkip = i == 0 ? 0 : LEADING_SKIP;
        volume.trailingSkip = TRAILING_SKIP;
        ++volumeCount;
    }
    std::free(volumeName);

    if (volumeCount == 0) return 0;
    volumes[volumeCount - 1].trailingSkip = 0;
    // Position 0 always exists; seeking to it also steps over a first volume without data.
    Seek(0);
    return 1;
}

int CTorvex::ShareVolumes(const CTorvex& owner) {
    if (volumeCount > 0) CloseVolumes();
    if (owner.volumeCount <= 0) return 0;
    std::memcpy(volumes, owner.volumes, sizeof(VolumeRecord) * owner.volumeCount);
    volumeCount = owner.volumeCount;
    volumeSource = owner.volumeSource;
    ownsVolumes = false;
    Seek(0);
    return 1;
}

void CTorvex::CloseVolumes() {
    if (ownsVolumes) {
        for (int i = 0; i < volumeCount; ++i) {
            if (volumeSource != nullptr) {
                volumeSource->Close(volumes[i].handle);
            } else {
                PlatformClose(volumes[i].handle);
            }
        }
    } else {
        volumeSource = nullptr;  // the owner's, lent with its volumes
    }
    ownsVolumes = true;
    ForgetWindow(this);
    std::memset(volumes, 0, sizeof volumes);
    position = 0;
    volumeOffset = 0;
    volumeCount = 0;
    currentVolume = -1;
    endOfData = 0;
}

bool CTorvex::InLastTrailingBytes(std::uint64_t at) const {
    std::uint64_t total = 0;
    for (int i = 0; i < volumeCount; ++i)
        total += DataCount(volumes[i]);
    return at <= total && total - at <= static_cast<std::uint64_t>(TRAILING_SKIP);
}

int CTorvex::AtEnd() const {
    return endOfData;
}

std::uint64_t CTorvex::Tell() const {
    return position;
}

int CTorvex::Seek(std::uint64_t target) {
    position = target;
    endOfData = 0;

    std::uint64_t remaining = target;
    for (int i = 0; i < volumeCount; ++i) {
        const std::uint64_t count = DataCount(volumes[i]);
        const bool last = i == volumeCount - 1;
        // A position on a boundary belongs to the later volume, except at the very end.
        if (remaining < count || (remaining == count && last)) {
            currentVolume = i;
            volumeOffset = static_cast<std::uint64_t>(volumes[i].leadingSkip) + remaining;
            return 1;
        }
        remaining -= count;
    }
    TORVEX_CHECK_REPORT();
    return 0;
}

int CTorvex::Read(void* buffer, std::uint32_t count, std::uint32_t* countRead) {
    if (countRead != nullptr) *countRead = 0;
    if (count == 0) return 1;
    if (currentVolume < 0 || currentVolume >= volumeCount) {
        TORVEX_CHECK_REPORT();
        return 0;
    }

    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint32_t delivered = 0;
    std::uint32_t remaining = count;
    while (remaining > 0) {
        const std::uint64_t end = DataEnd(volumes[currentVolume]);
        const std::uint64_t available = end > volumeOffset ? end - volumeOffset : 0;
        const std::uint32_t n =
            available < remaining ? static_cast<std::uint32_t>(available) : remaining;
        if (n == 0) {
            endOfData = 1;
            return 0;
        }

        std::uint32_t arrived = 0;
        const PlatformReadResult result = ReadChunk(this, end, out + delivered, n, &arrived);
        if (result == PlatformReadResult::END_OF_FILE) {
            endOfData = 1;
            return 0;
        }
        if (result != PlatformReadResult::OK || arrived < n) {
            // The file is shorter than when it was opened, or the OS failed us.
            TORVEX_CHECK_REPORT();
            return 0;
        }

        position += n;
        volumeOffset += n;
        delivered += n;
        remaining -= n;
        if (countRead != nullptr) *countRead = delivered;

        if (volumeOffset >= end) {
            StepToNextVolume(this);
            if (endOfData) return remaining == 0 ? 1 : 0;
        }
    }
    return 1;
}
