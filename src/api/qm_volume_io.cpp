// The seam between qm_volume_io and the reader's volume set. The reader's volume handles are
// its own integers, so the caller's void* handles are kept in a table and the reader gets
// their indexes. A read is asked again for what is missing while the callback gives bytes,
// because a binding over a socket or a browser's file reads in whatever pieces it likes; 0 is
// where the volume ends, and a negative answer is a failure the entry being read reports.
#include "qm_volume_io.h"

#include <cstddef>
#include <string>
#include <vector>

namespace {

class CallbackVolumes : public VolumeSource {
  public:
    CallbackVolumes(const qm_volume_io& io, void* user) : io_(io), user_(user) {}
    ~CallbackVolumes() override = default;

    OpenOutcome Open(int index, PlatformHandle* handle, std::uint64_t* size) override {
        void* volume = nullptr;
        const int opened = io_.open(user_, static_cast<unsigned>(index), &volume);
        if (opened == QM_IO_NO_VOLUME) return VOLUME_ABSENT;
        if (opened != 0) return VOLUME_FAILED;
        const std::int64_t bytes = io_.size(user_, volume);
        if (bytes < 0) {
            if (io_.close != nullptr) io_.close(user_, volume);
            return VOLUME_FAILED;
        }
        // The table only grows while the set is opened, before any reader shares it.
        volumes_.push_back(volume);
        *handle = static_cast<PlatformHandle>(volumes_.size() - 1);
        *size = static_cast<std::uint64_t>(bytes);
        return VOLUME_OPENED;
    }

    PlatformReadResult ReadAt(PlatformHandle handle, std::uint64_t offset, void* buffer,
                              std::uint32_t count, std::uint32_t* delivered) override {
        *delivered = 0;
        void* const volume = volumes_[static_cast<std::size_t>(handle)];
        auto* out = static_cast<std::uint8_t*>(buffer);
        while (*delivered < count) {
            const std::uint32_t left = count - *delivered;
            const std::int64_t got =
                io_.read_at(user_, volume, out + *delivered, left, offset + *delivered);
            if (got < 0 || static_cast<std::uint64_t>(got) > left) {
                return PlatformReadResult::FAILED;
            }
            if (got == 0) break;
            *delivered += static_cast<std::uint32_t>(got);
        }
        return PlatformReadResult::OK;
    }

    void Close(PlatformHandle handle) override {
        if (io_.close != nullptr) io_.close(user_, volumes_[static_cast<std::size_t>(handle)]);
    }

    std::string VolumeName(int index) const override { return "volume " + std::to_string(index); }

  private:
    const qm_volume_io io_;
    void* const user_;
    std::vector<void*> volumes_;
};

}  // namespace

std::unique_ptr<VolumeSource> QmMakeVolumeSource(const qm_volume_io* io, void* user) {
    if (io == nullptr || io->struct_size < offsetof(qm_volume_io, close) + sizeof io->close) {
        return nullptr;
    }
    if (io->open == nullptr || io->size == nullptr || io->read_at == nullptr) return nullptr;
    return std::make_unique<CallbackVolumes>(*io, user);
}
