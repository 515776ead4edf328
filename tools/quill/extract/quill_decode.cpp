/*
 * Decodes one entry into a sink and turns a failure into a message, an exit code or a yes-or-no
 * answer. DecodeItem obtains a password if one is needed, sets it on the source and extracts,
 * repeating only when a prompted password is refused. SettlePassword does the asking ahead of
 * parallel decoding. The failure functions read the source's last error and the sink's state, so
 * call them before either is used again.
 */
#include "quill_decode.h"

namespace {

constexpr int PROMPT_ATTEMPTS = 3;

// The password as the library tries it: its forms in the archive's charset and as typed.
void UsePassword(qm_archive* archive, const PasswordSource& passwords) {
    qm_set_password(archive, passwords.Get());
}

}  // namespace

DecodeResult DecodeItem(EntrySource* source, const ArchiveItem* item, PasswordSource* passwords,
                        bool mayPrompt, FdSink* sink) {
    const bool encrypted = item->entry.is_encrypted != 0;
    if (encrypted && !passwords->Has() &&
        !(mayPrompt && passwords->Prompt(std::string(item->name), false))) {
        return DecodeResult::NO_PASSWORD;
    }
    // When a prompted password is refused every time, rounds 1 and 2 ask again and round 3 returns
    // FAILED.
    for (int attempt = 1;; ++attempt) {
        if (encrypted) source->SetPassword(passwords->Get());
        const int result = source->Extract(sink);
        if (result == QM_OK) return DecodeResult::OK;
        if (result == QM_ERR_SIZE) return DecodeResult::WRONG_SIZE;
        // Prompt stands last because it wipes the held password and asks the user, which must
        // happen only once the other conditions allow a retry.
        const bool retry = mayPrompt && result == QM_ERR_WRONG_PASSWORD &&
                           passwords->FromPrompt() && sink->Written() == 0 &&
                           attempt < PROMPT_ATTEMPTS &&
                           passwords->Prompt(std::string(item->name), true);
        if (!retry) return DecodeResult::FAILED;
    }
}

void SettlePassword(qm_archive* archive, const ArchiveItem* item, PasswordSource* passwords) {
    if (passwords->Has() || !passwords->Prompt(std::string(item->name), false)) return;
    // The first answer was taken above, so two rounds make three answers at most; the third goes
    // unchecked here and is left to the decoding.
    for (int attempt = 1; attempt < PROMPT_ATTEMPTS; ++attempt) {
        UsePassword(archive, *passwords);
        // Opening a reader checks the password on the cipher header and decodes nothing.
        qm_reader* probe = nullptr;
        const int result = qm_reader_open(&probe, archive, item->index);
        qm_reader_close(probe);
        if (result != QM_ERR_WRONG_PASSWORD) return;
        if (!passwords->Prompt(std::string(item->name), true)) return;
    }
}

std::string DecodeFailureText(const EntrySource& source, const FdSink& sink, DecodeResult result) {
    if (result == DecodeResult::NO_PASSWORD) {
        return "encrypted, and no password; give -P, --password-file or QUILL_PASSWORD";
    }
    if (result == DecodeResult::WRONG_SIZE) return "size differs from recorded size";
    // Tested before the library's error, so a full disk is reported as a failed write.
    if (sink.Failed()) return "write failed: " + sink.FailureReason();
    if (source.LastError() == QM_ERR_WRONG_PASSWORD) return "wrong password";
    return source.LastErrorText();
}

int DecodeFailureExitCode(const EntrySource& source, const FdSink& sink, DecodeResult result) {
    if (result == DecodeResult::NO_PASSWORD) return EXIT_BAD_PASSWORD;
    if (result == DecodeResult::WRONG_SIZE || sink.Failed()) return EXIT_DAMAGED;
    return ExitCodeForResult(source.LastError());
}

bool DecodeSkipped(const EntrySource& source, const FdSink& sink, DecodeResult result) {
    const int code = DecodeFailureExitCode(source, sink, result);
    return code == EXIT_BAD_PASSWORD || code == EXIT_UNSUPPORTED;
}

bool DecodedSomethingBroken(const EntrySource& source, const FdSink& sink, DecodeResult result) {
    if (result == DecodeResult::WRONG_SIZE) return true;
    // A failed write also maps to EXIT_DAMAGED, so it has to be ruled out before the code is
    // compared.
    if (result != DecodeResult::FAILED || sink.Failed()) return false;
    return DecodeFailureExitCode(source, sink, result) == EXIT_DAMAGED;
}
