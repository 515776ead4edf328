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

// A worker among several passes mayPrompt false: it only reads the password, which
// SettlePassword fixed before the workers started.
DecodeResult DecodeItem(qm_archive* archive, const ArchiveItem* item, PasswordSource* passwords,
                        bool mayPrompt, FdSink* sink);

// Before several workers decode at once: when `item` (the first encrypted entry to decode)
// has no password yet and a terminal is there, asks for it, and asks again while the library
// refuses it, as DecodeItem would, checking each answer against the entry's cipher header only.
void SettlePassword(qm_archive* archive, const ArchiveItem* item, PasswordSource* passwords);

// The problem behind a FAILED or NO_PASSWORD result, for a message, and its exit code.
std::string DecodeFailureText(const qm_archive* archive, const FdSink& sink, DecodeResult result);
int DecodeFailureExitCode(const qm_archive* archive, const FdSink& sink, DecodeResult result);

// Whether the entry was passed over rather than found damaged: no or a wrong password, or a
// method quill does not know.
bool DecodeSkipped(const qm_archive* archive, const FdSink& sink, DecodeResult result);

// Whether the failure left decoded bytes worth keeping with x --keep-broken: the data itself
// is damaged, as opposed to an entry that could not be decoded at all or a write that failed.
bool DecodedSomethingBroken(const qm_archive* archive, const FdSink& sink, DecodeResult result);
