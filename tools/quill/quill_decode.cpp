/*
 * Decodes one entry into a sink, trying the forms of a password and asking again when a typed one
 * is refused, and then classifies what went wrong. DecodeItem and SettlePassword share
 * ExtractWithPassword, which selects the entry and runs the reader once per form. The functions
 * after them read the reader's lastError and the sink's state, so they must be called before that
 * reader decodes another entry.
 */
#include "quill_decode.h"

#include <vector>

#include "engine_extract.h"

namespace {

// Counts typed passwords, the first one included: at most two further prompts follow it.
constexpr int PROMPT_ATTEMPTS = 3;

// Stops the extraction at the first byte: the password check is behind us by then.
class FirstBytesSink : public ExtractSink {
  public:
    bool Write(const std::uint8_t*, std::uint32_t) override { return false; }
};

// Tries each form of the password while the check byte refuses it; nothing has been decoded
// then, so the next form starts afresh. A probe wants the first bytes only, which the reader's
// streaming path gives without decoding the whole entry first.
bool ExtractWithPassword(CTorvex* reader, ArchiveItem* item, const PasswordSource& passwords,
                         bool encrypted, ExtractSink* sink, bool probe = false) {
    // An entry that isn't encrypted gets a single null form, so the loop below runs exactly once
    // and clears any password.
    const std::vector<const char*> forms =
        encrypted ? passwords.Forms() : std::vector<const char*>{nullptr};
    for (const char* form : forms) {
        reader->SetPassword(form);
        reader->SelectEntry(item->record);
        const bool ok = (probe ? reader->ExtractToSink(sink) : ExtractEntry(reader, sink)) != 0;
        reader->SetPassword(nullptr);
        // Only a refused password leads to the next form; any other error would come back with
        // every form. Callers read lastError after this, so it must survive the clearing of the
        // password above.
        if (ok || reader->lastError != ERR_INVALID_PASSWORD) return ok;
    }
    return false;
}

}  // namespace

DecodeResult DecodeItem(CTorvex* reader, ArchiveItem* item, PasswordSource* passwords,
                        bool mayPrompt, FdSink* sink) {
    const bool encrypted = CTorvex::IsEncrypted(item->record->flags) != 0;
    // The order matters: the user is asked only if no password is known and prompting is allowed.
    // The sink is still untouched when this gives up.
    if (encrypted && !passwords->Has() && !(mayPrompt && passwords->Prompt(item->name, false))) {
        return DecodeResult::NO_PASSWORD;
    }
    for (int attempt = 1;; ++attempt) {
        const bool ok = ExtractWithPassword(reader, item, *passwords, encrypted, sink);
        if (ok) {
            // A decode the reader calls good can still fall short: 900 bytes written for a
            // recorded 1000 gives WRONG_SIZE.
            return sink->Written() == item->record->uncompressedSize ? DecodeResult::OK
                                                                     : DecodeResult::WRONG_SIZE;
        }
        // Prompt stands last so that the user is asked only when another try is possible. Bytes
        // already written can't be taken back from the sink, hence the test for zero. After the
        // third refusal the attempt test fails and no prompt appears.
        const bool retry = mayPrompt && reader->lastError == ERR_INVALID_PASSWORD &&
                           passwords->FromPrompt() && sink->Written() == 0 &&
                           attempt < PROMPT_ATTEMPTS && passwords->Prompt(item->name, true);
        if (!retry) return DecodeResult::FAILED;
    }
}

// Asks for a password and tries it on this entry ahead of the real decoding. The entry must be
// encrypted, since that is passed on as a fact.
void SettlePassword(CTorvex* reader, ArchiveItem* item, PasswordSource* passwords) {
    if (passwords->Has() || !passwords->Prompt(item->name, false)) return;
    // Probes at most twice: a third typed password is kept without a probe.
    for (int attempt = 1; attempt < PROMPT_ATTEMPTS; ++attempt) {
        FirstBytesSink probe;
        const bool whole = ExtractWithPassword(reader, item, *passwords, true, &probe, true);
        // The probe's sink refuses the first bytes, so a good password normally ends in a failure
        // other than ERR_INVALID_PASSWORD.
        if (whole || reader->lastError != ERR_INVALID_PASSWORD) return;  // whole: an empty entry
        if (!passwords->Prompt(item->name, true)) return;
    }
}

// For results other than OK. The sink is asked before the reader, because a failed write also ends
// the extraction and the reader's error would then hide the real cause.
std::string DecodeFailureText(const CTorvex& reader, const FdSink& sink, DecodeResult result) {
    if (result == DecodeResult::NO_PASSWORD) {
        return "encrypted, and no password; give -P, --password-file or QUILL_PASSWORD";
    }
    if (result == DecodeResult::WRONG_SIZE) return "size differs from recorded size";
    if (sink.Failed()) return "write failed: " + sink.FailureReason();
    if (reader.lastError == ERR_INVALID_PASSWORD) return "wrong password";
    return ReaderErrorMessage(reader.lastError);
}

int DecodeFailureExitCode(const CTorvex& reader, const FdSink& sink, DecodeResult result) {
    if (result == DecodeResult::NO_PASSWORD) return EXIT_BAD_PASSWORD;
    if (result == DecodeResult::WRONG_SIZE || sink.Failed()) return EXIT_DAMAGED;
    return ExitCodeForReaderError(reader.lastError);
}

// True when the entry was passed over for want of a usable password or a supported method, not
// because its data is bad.
bool DecodeSkipped(const CTorvex& reader, const FdSink& sink, DecodeResult result) {
    const int code = DecodeFailureExitCode(reader, sink, result);
    return code == EXIT_BAD_PASSWORD || code == EXIT_UNSUPPORTED;
}

bool DecodedSomethingBroken(const CTorvex& reader, const FdSink& sink, DecodeResult result) {
    if (result == DecodeResult::WRONG_SIZE) return true;
    // A failed write also has the exit code EXIT_DAMAGED, so it is ruled out here first: a full
    // disk says nothing about the archive.
    if (result != DecodeResult::FAILED || sink.Failed()) return false;
    return DecodeFailureExitCode(reader, sink, result) == EXIT_DAMAGED;
}
