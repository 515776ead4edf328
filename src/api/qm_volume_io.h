// The volume source behind qm_open_io(): the caller's callbacks in the reader's terms.
#pragma once

#include <memory>

#include "quillmark.h"
#include "torvex.h"

// Null when `io` is too small a record or lacks a callback it must have.
std::unique_ptr<VolumeSource> QmMakeVolumeSource(const qm_volume_io* io, void* user);
