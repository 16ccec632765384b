#pragma once
// What partition discovery reads from: a source that either fills a buffer at an
// offset or says it could not. A failed read is never an error there; the structure
// it was meant to hold is simply not there. Disks and image files are read through a
// VolumeReader; tests and fuzz targets read from memory.
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "disk/volume_reader.h"
#include "util/byte_view.h"

namespace vtr {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // True when the whole buffer was filled with the bytes at `offset`.
    virtual bool read_exact(uint64_t offset, std::span<uint8_t> out) = 0;
    // How many bytes the source holds from offset 0 on, when that is known. Maps and
    // tables sized from a boot sector's or superblock's counts are cut to it: a
    // count the source cannot hold must not cost memory for what is not there.
    virtual std::optional<uint64_t> length() const { return std::nullopt; }
    // [offset, offset + length) was found unreadable from end to end: a source that
    // remembers what failed refuses every later read touching it; others forget it.
    virtual void note_unreadable_stretch(uint64_t /*offset*/, uint64_t /*length*/) {}
};

class ReaderSource final : public ByteSource {
public:
    explicit ReaderSource(VolumeReader& reader) : reader_(reader) {}
    bool read_exact(uint64_t offset, std::span<uint8_t> out) override {
        return read_volume_at(reader_, offset, out).has_value();
    }
    std::optional<uint64_t> length() const override { return readable_length(reader_); }
    void note_unreadable_stretch(uint64_t offset, uint64_t length) override {
        vtr::note_unreadable_stretch(reader_, offset, length);
    }

private:
    VolumeReader& reader_;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(ByteView bytes) : bytes_(bytes) {}
    bool read_exact(uint64_t offset, std::span<uint8_t> out) override {
        if (offset > bytes_.size() || !bytes_.has(static_cast<size_t>(offset), out.size())) return false;
        if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
        return true;
    }
    std::optional<uint64_t> length() const override { return bytes_.size(); }

private:
    ByteView bytes_;
};

}  // namespace vtr
