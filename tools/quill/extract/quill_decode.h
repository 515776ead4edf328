// Decoding one entry into a sink, with the password rules: an encrypted entry without a
// password asks for one on a terminal and is skipped elsewhere; a prompted password that the
// library refuses may be typed again, as long as nothing was written yet.
#pragma once

#include <string>

#include "quill_archive.h"
#include "quill_password.h"
#include "quill_sink.h"

enum class DecodeResult {
    OK,
    NO_PASSWORD,  // encrypted and no password to be had; nothing was decoded
    FAILED,       // see the handle's last error, or the sink's failure
    // The data decoded and passed its CRC, but its length is not the recorded size: listings
    // and users trust that size, so a difference is damage.
    WRONG_SIZE,
};

// Where an entry's bytes come from: a handle on an opened archive, or a stream that stands at
// the entry (which it can decode once, though a refused password leaves it to be tried again).
class EntrySource {
  public:
    virtual ~EntrySource() = default;
    virtual void SetPassword(const char* password) = 0;
    // The library's result of decoding the entry into the sink.
    virtual int Extract(FdSink* sink) = 0;
    virtual int LastError() const = 0;
    virtual const char* LastErrorText() const = 0;
};

class HandleSource : public EntrySource {
  public:
    HandleSource(qm_archive* archive, std::size_t index) : archive_(archive), index_(index) {}
    void SetPassword(const char* password) override { qm_set_password(archive_, password); }
    int Extract(FdSink* sink) override {
        return qm_extract(archive_, index_, FdSink::WriteTo, sink);
    }
    int LastError() const override { return qm_last_error(archive_); }
    const char* LastErrorText() const override { return qm_last_error_text(archive_); }

  private:
    qm_archive* archive_;
    std::size_t index_;
};

class StreamSource : public EntrySource {
  public:
    explicit StreamSource(qm_stream* stream) : stream_(stream) {}
    void SetPassword(const char* password) override { qm_stream_set_password(stream_, password); }
    int Extract(FdSink* sink) override { return qm_stream_extract(stream_, FdSink::WriteTo, sink); }
    int LastError() const override { return qm_stream_last_error(stream_); }
    const char* LastErrorText() const override { return qm_stream_last_error_text(stream_); }

  private:
    qm_stream* stream_;
};

// A worker among several passes mayPrompt false: it only reads the password, which
// SettlePassword fixed before the workers started.
DecodeResult DecodeItem(EntrySource* source, const ArchiveItem* item, PasswordSource* passwords,
                        bool mayPrompt, FdSink* sink);

// Before several workers decode at once: when `item` (the first encrypted entry to decode)
// has no password yet and a terminal is there, asks for it, and asks again while the library
// refuses it, as DecodeItem would, checking each answer against the entry's cipher header only.
void SettlePassword(qm_archive* archive, const ArchiveItem* item, PasswordSource* passwords);

// The problem behind a FAILED or NO_PASSWORD result, for a message, and its exit code.
std::string DecodeFailureText(const EntrySource& source, const FdSink& sink, DecodeResult result);
int DecodeFailureExitCode(const EntrySource& source, const FdSink& sink, DecodeResult result);

// Whether the entry was passed over rather than found damaged: no or a wrong password, or a
// method quill does not know.
bool DecodeSkipped(const EntrySource& source, const FdSink& sink, DecodeResult result);

// Whether the failure left decoded bytes worth keeping with x --keep-broken: the data itself
// is damaged, as opposed to an entry that could not be decoded at all or a write that failed.
bool DecodedSomethingBroken(const EntrySource& source, const FdSink& sink, DecodeResult result);
