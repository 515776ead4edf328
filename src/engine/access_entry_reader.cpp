// What every entry's reader shares: the CRC-32 and the recorded size checked when a read
// reaches the entry's end, before that read succeeds; the faults a read fails with; and the
// choice of reader by method.
//
// Which faults stick: a reader's refusal (no password, wrong password, unknown method), and
// a CRC or size check that failed once the whole entry decoded; no read of the entry succeeds
// after that, because damage that decoded without an error may lie anywhere in it. Every other
// fault belongs to the read that met it: data that stops decoding (or a volume that ends) fails
// each read that needs what lies past that point, with the fault the pass met there, while the
// bytes before it still read; a read that lacked memory or could not read a volume may succeed
// when tried again; and a read past where the decoded data ends short of the recorded size
// fails with SIZE without reading the rest, which only a read that reaches the end checks.
#include "access_internal.h"
#include "engine_crc.h"

std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* bytes, std::uint64_t count) {
    while (count > 0) {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, 1u << 30));
        crc = QuillCrc32(crc, bytes, n);
        bytes += n;
        count -= n;
    }
    return crc;
}

std::uint32_t PieceCrc(const AccessPiece& piece) {
    std::uint32_t crc = 0;
    piece.Each(
        [&crc](const std::uint8_t* bytes, std::uint32_t count) { crc = Crc32(crc, bytes, count); });
    return crc;
}

namespace {

const char* CheckFailureText(AccessFault fault) {
    return fault == AccessFault::CRC ? "invalid file CRC" : "size differs from recorded size";
}

}  // namespace

std::int64_t AccessReader::Fail(AccessFault fault, const std::string& reason) {
    const std::lock_guard<std::mutex> hold(faultLock_);
    fault_ = fault;
    reason_ = reason;
    return -1;
}

AccessFault AccessReader::Fault() const {
    const std::lock_guard<std::mutex> hold(faultLock_);
    return fault_;
}

std::string AccessReader::Reason() const {
    const std::lock_guard<std::mutex> hold(faultLock_);
    return reason_;
}

bool AccessReader::Verify(CTorvex* io) {
    if (verified_) return true;
    std::uint64_t decoded = 0;
    std::uint32_t crc = 0;
    if (!DecodeToEnd(io, &decoded, &crc)) return false;
    if (decoded != entry_.uncompressedSize) {
        checkFault_ = AccessFault::SIZE;
    } else if (crc != entry_.crc) {
        checkFault_ = AccessFault::CRC;
    } else {
        verified_ = true;
        return true;
    }
    Fail(checkFault_, CheckFailureText(checkFault_));
    return false;
}

std::int64_t AccessReader::Read(CTorvex* io, std::uint64_t offset, std::uint32_t length,
                                std::uint8_t* out) {
    const AccessFault fault = Fault();
    if (fault == AccessFault::NO_PASSWORD || fault == AccessFault::WRONG_PASSWORD ||
        fault == AccessFault::UNSUPPORTED) {
        return -1;
    }
    // Damage that decoded without an error may lie anywhere in an entry whose check failed:
    // none of its bytes are known to be sound any more.
    if (checkFault_ != AccessFault::NONE) return Fail(checkFault_, CheckFailureText(checkFault_));
    const std::uint64_t size = entry_.uncompressedSize;
    if (offset >= size || length == 0) return 0;
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, size - offset));
    // The end of the entry is where its CRC and size are checked, before the read that
    // reaches it succeeds. All but its last byte go to the caller's buffer first, while the
    // pass is still decoding the rest: checking first would leave the copy until the whole
    // entry decoded, and a read longer than the cache would find its first pieces pushed out
    // and make them again. A failure met there is the check's to report, as it would have
    // been without the early copy, and a copy cut short is made again once the check holds.
    std::uint32_t done = 0;
    if (offset + n == size && !verified_) {
        if (n > 1 && ReadDecoded(io, offset, n - 1, out) == static_cast<std::int64_t>(n - 1)) {
            done = n - 1;
        }
        if (!Verify(io)) return -1;
    }
    const std::int64_t got = ReadDecoded(io, offset + done, n - done, out + done);
    if (got < 0) return -1;
    if (static_cast<std::uint32_t>(got) < n - done) {
        return Fail(AccessFault::SIZE, CheckFailureText(AccessFault::SIZE));
    }
    return n;
}

namespace {

class FailingReader : public AccessReader {
  public:
    FailingReader(const EntryRecord& entry, AccessFault fault, const std::string& reason)
        : AccessReader(entry, 0, nullptr) {
        Fail(fault, reason);
    }

  protected:
    std::int64_t ReadDecoded(CTorvex*, std::uint64_t, std::uint32_t, std::uint8_t*) override {
        return -1;
    }
    bool DecodeToEnd(CTorvex*, std::uint64_t*, std::uint32_t*) override { return false; }
};

}  // namespace

std::unique_ptr<AccessReader> MakeAccessReader(const EntryRecord& entry, std::uint64_t id,
                                               AccessShared* shared, const KeyState& keys,
                                               unsigned threads) {
    const bool encrypted = CTorvex::IsEncrypted(entry.flags) != 0;
    switch (entry.method) {
        case METHOD_STORED:
            return MakeStoredReader(entry, id, shared, encrypted, keys);
        case METHOD_DLZ:
            return MakeDlzReader(entry, id, shared, encrypted, keys, threads);
        case METHOD_DEFLATE:
            return MakeDeflateReader(entry, id, shared, encrypted, keys, threads);
        default:
            return MakeFailingReader(entry, AccessFault::UNSUPPORTED, "unknown compression method");
    }
}

std::unique_ptr<AccessReader> MakeFailingReader(const EntryRecord& entry, AccessFault fault,
                                                const std::string& reason) {
    return std::make_unique<FailingReader>(entry, fault, reason);
}
