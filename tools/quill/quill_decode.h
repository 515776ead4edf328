// Decoding one entry into a sink, with the password rules: an encrypted entry without a
// password asks for one on a terminal and is skipped elsewhere; a prompted password that the
// reader refuses may be typed again, as long as nothing was written yet.
#pragma once

#include <cstdint>
#include <string>

#include "quill_archive.h"
#include "quill_password.h"
#include "quill_sink.h"

enum class DecodeResult {
    OK,
    NO_PASSWORD,  // encrypted and no password to be had; nothing was decoded
    FAILED,       // see the reader's lastError, or the sink's failure
};

DecodeResult DecodeItem(CTorvex* reader, ArchiveItem* item, PasswordSource* passwords,
                        FdSink* sink);

// The problem behind a FAILED or NO_PASSWORD result, for a message, and its exit code.
std::string DecodeFailureText(const CTorvex& reader, const FdSink& sink, DecodeResult result);
int DecodeFailureExitCode(const CTorvex& reader, const FdSink& sink, DecodeResult result);
