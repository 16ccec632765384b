#include "parallel/read_ahead_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include "disk/volume_reader.h"
#include "util/saturating.h"

namespace vtr {
namespace {

// Reads through a VolumeReader it owns, so each carving thread has its own handle.
class OwnedReaderSource final : public ByteSource {
public:
    explicit OwnedReaderSource(VolumeReader reader) : reader_(std::move(reader)) {}
    bool read_exact(uint64_t offset, std::span<uint8_t> out) override {
        return read_volume_at(reader_, offset, out).has_value();
    }
    std::optional<uint64_t> length() const override { return readable_length(reader_); }
    void note_unreadable_stretch(uint64_t offset, uint64_t length) override {
        vtr::note_unreadable_stretch(reader_, offset, length);
    }

private:
    VolumeReader reader_;
};

}  // namespace

Result<ReadAheadSource> open_read_ahead_source(const VolumeInfo& volume) {
    VolumeReader reader = TRY(open_volume_reader(volume));
    const std::optional<uint64_t> length = readable_length(reader);
    ReadAheadSource source{std::make_unique<OwnedReaderSource>(std::move(reader)), length, {}};
    // The page cache is shared by every descriptor of the source, so a second one,
    // used only for hints, warms it for the reader.
    const int hint_fd = ::open(volume.id.c_str(), O_RDONLY | O_CLOEXEC);
    if (hint_fd >= 0) {
        auto fd = std::shared_ptr<int>(new int(hint_fd), [](int* p) {
            ::close(*p);
            delete p;
        });
        source.read_ahead = [fd, base = volume.read_offset](uint64_t offset, uint64_t bytes) {
            uint64_t at = 0;
            if (checked_add(base, offset, at) && at <= static_cast<uint64_t>(INT64_MAX) && bytes <= INT64_MAX)
                ::posix_fadvise(*fd, static_cast<off_t>(at), static_cast<off_t>(bytes), POSIX_FADV_WILLNEED);
        };
    }
    return source;
}

}  // namespace vtr
