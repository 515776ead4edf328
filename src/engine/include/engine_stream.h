// An archive read from front to back out of a caller's read function (a pipe, a socket, a
// download), one record at a time, in bounded memory whatever its size.
//
// The reader's walk and every extraction path already read the archive data in order, apart
// from short steps back: to an entry's data after its header, and to the next record after the
// block-sorting path's refills ran past the entry's end. So the stream is served to an ordinary
// reader as the one volume of a set, through a window that keeps a little of what was read
// behind the reader and a little of what is to come ahead of it. Ahead, because the volume set
// needs its size to end a read where the data ends rather than fail it: the window always holds
// more than the largest read any path makes, so the end of the stream is known before a read
// can reach it, and the reader is told the size from then on. While an entry's data is read,
// the reader sees the data end a little behind the entry's, so a block-sorting stream that runs
// on past its recorded size fails there instead of taking the next record out of reach.
//
// The decoding is the engine's: stored entries in large pieces, deflate through the reader's
// zlib path, block-sorting through the reader's decoder. Not the whole-entry deflate path, which
// holds an entry whole and reads it again on failure, nor the parallel block decoder, which
// reads ahead on other threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "torvex.h"

// The caller's source of bytes: up to `length` of them into `buffer`; the count, 0 at the end,
// negative on failure.
using StreamReadFunction = std::int64_t (*)(void* user, void* buffer, std::size_t length);

class StreamWindow;

class ArchiveStream {
  public:
    ArchiveStream(StreamReadFunction read, void* user, const TorvexCheckHook& checkHook);
    ~ArchiveStream();
    ArchiveStream(const ArchiveStream&) = delete;
    ArchiveStream& operator=(const ArchiveStream&) = delete;

    enum Step {
        ENTRY,   // Current() is the next entry
        END,     // the data ended where a record may: the archive is whole
        FAILED,  // the walk stopped: Reader().LastError() says why, DataEndedEarly() whether
                 // the data ran out, ReadFailed() whether the read function failed
    };
    // Goes past what is left of the current entry's data and on to the next entry. Once it has
    // answered END or FAILED it answers the same again.
    Step Next();

    // The reader that walks the stream: its current entry is Current() while data is read.
    CTorvex& Reader() { return *reader_; }
    EntryRecord* Current() const { return current_; }
    bool StartedLikeAnArchive() const { return startedLikeAnArchive_; }

    // Around every read of the current entry's data: Begin places the reader at its first
    // byte; End moves on to its end and says whether the stream reached it.
    void BeginData();
    bool EndData();
    // Instead of EndData when nothing of the data was read: it may be begun again.
    void LeaveData();

    // Extracts the current entry through the engine's paths, between BeginData and EndData:
    // ExtractEntry's result and lastError.
    int ExtractCurrent(ExtractSink* sink);

    bool DataEndedEarly() const { return dataEndedEarly_; }
    bool ReadFailed() const;

  private:
    // Moves the stream to `target`; false when it ends or fails before.
    bool MoveTo(std::uint64_t target);

    std::unique_ptr<StreamWindow> window_;
    std::unique_ptr<CTorvex> reader_;
    EntryRecord* current_ = nullptr;
    std::uint64_t dataEnd_ = 0;  // where the current entry's data ends
    bool archiveHeaderRead_ = false;
    bool startedLikeAnArchive_ = false;
    bool failAfterCurrent_ = false;  // the walk failed at the header Current() came from
    bool dataEndedEarly_ = false;
    Step final_ = ENTRY;  // END or FAILED once the walk has stopped
};
