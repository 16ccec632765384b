/*
 * Gives a test known input and a way to compute the expected output. The image writer and the
 * slice function share one byte formula, so the bytes due from a stretch of the volume follow from
 * its offset and length alone. The LZNT1 pair works likewise: given the same seed, one returns the
 * compressed chunk and the other its plain bytes. Scratch folders and fault hooks are undone by
 * destructors, so a test that stops at a failed assertion still leaves nothing behind.
 */
#pragma once
// Scratch folders, a volume image made of known bytes, and candidate builders for
// the recovery tests.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "records/candidate.h"
#include "records/scan_report.h"
#include "recover/output_faults.h"
#include "recover/sha256.h"
#include "support/file_bytes.h"

namespace vtr::test {

class ScratchDir {
public:
    explicit ScratchDir(const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
        std::string pattern = (parent / "vtr-recover-XXXXXX").string();
        // mkdtemp overwrites the X characters in place, so the pattern must be a writable string
        // of its own.
        path_ = ::mkdtemp(pattern.data());
    }
    ~ScratchDir() {
        std::error_code ignored;
        // A test may have taken write permission off the folder, which would stop its entries from
        // being deleted. The error_code overloads keep the destructor from throwing.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Installs an output fault hook for its lifetime.
class ScopedOutputFaults {
public:
    explicit ScopedOutputFaults(OutputFaultHook hook) {
        set_output_fault_hook(std::make_shared<const OutputFaultHook>(std::move(hook)));
    }
    // Clears the hook instead of putting back an earlier one, so the lifetimes of two of these
    // must not overlap.
    ~ScopedOutputFaults() { set_output_fault_hook(nullptr); }
    ScopedOutputFaults(const ScopedOutputFaults&) = delete;
    ScopedOutputFaults& operator=(const ScopedOutputFaults&) = delete;
};

inline void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> read_bytes(const std::string& path) { return read_file_bytes(path); }

inline std::string file_sha256(const std::string& path) { return sha256_hex(ByteView(read_bytes(path))); }

// Byte i of the volume is a function of i, so a read at a wrong offset shows.
inline uint8_t volume_byte(uint64_t i) { return static_cast<uint8_t>((i * 131 + i / 4096 + 1) & 0xFF); }

// Offsets count from the start of the volume, not of the image file. Byte 0 is 1 and byte 4096 is
// 2: the i / 4096 term tells neighbouring clusters apart, though the pattern repeats after 1 MiB.
inline std::vector<uint8_t> volume_slice(uint64_t offset, uint64_t length) {
    std::vector<uint8_t> out(length);
    for (uint64_t i = 0; i < length; ++i) out[i] = volume_byte(offset + i);
    return out;
}

// An image file of `length` patterned bytes, scanned as a volume with read_offset.
inline VolumeInfo make_image_volume(const std::string& path, uint64_t length, uint64_t read_offset = 0) {
    // The 0xEE prefix stands before the volume: with a read_offset of 512, volume byte 0 lies at
    // file position 512.
    std::vector<uint8_t> bytes(length + read_offset, 0xEE);
    for (uint64_t i = 0; i < length; ++i) bytes[read_offset + i] = volume_byte(i);
    write_bytes(path, bytes);
    VolumeInfo volume;
    volume.id = path;
    volume.fs_type = "NTFS";
    volume.is_read_only_scan_supported = true;
    volume.read_offset = read_offset;
    return volume;
}

inline DataRun run_at(uint64_t vcn, uint64_t byte_offset, uint64_t clusters, uint64_t cluster_bytes = 4096) {
    // Byte offset 8192 with 3 clusters of 4096 gives cluster 2 and 12288 bytes. Pass a multiple of
    // the cluster size, as the division rounds down.
    return DataRun{vcn, byte_offset / cluster_bytes, clusters, byte_offset, clusters * cluster_bytes};
}
inline DataRun sparse_run(uint64_t vcn, uint64_t clusters, uint64_t cluster_bytes = 4096) {
    return DataRun{vcn, std::nullopt, clusters, std::nullopt, clusters * cluster_bytes};
}

inline RecoverableFile candidate(std::string id, std::string name, uint64_t size) {
    RecoverableFile f;
    f.id = std::move(id);
    f.name = std::move(name);
    f.path = "\\dir\\" + f.name;
    f.size = size;
    return f;
}

}  // namespace vtr::test

namespace vtr::test {

// One LZNT1 chunk that decompresses to 4096 bytes: 16 literal bytes, then one
// back-reference that repeats them to the end of the chunk.
inline std::vector<uint8_t> lznt1_repeating_chunk(uint8_t seed) {
    std::vector<uint8_t> data;
    for (int group = 0; group < 2; ++group) {
        data.push_back(0x00);  // eight literals follow
        for (int i = 0; i < 8; ++i) data.push_back(static_cast<uint8_t>(seed + group * 8 + i));
    }
    data.push_back(0x01);  // one back-reference: displacement 16, length 4080
    // After 16 bytes of output a token still has 4 displacement bits and 12 length bits, stored
    // less 1 and less 3: 0xF000 | 0xFED = 0xFFED. One more literal would leave 11 length bits, too
    // few for 4080.
    const uint16_t token = static_cast<uint16_t>(((16 - 1) << 12) | (4080 - 3));
    data.push_back(static_cast<uint8_t>(token & 0xFF));
    data.push_back(static_cast<uint8_t>(token >> 8));
    // The low 12 bits hold the whole chunk's size less 3, which is the data size less 1 as the
    // header takes two bytes: 21 data bytes give 0xB014.
    const uint16_t header = static_cast<uint16_t>(0xB000 | (data.size() - 1));
    std::vector<uint8_t> chunk = {static_cast<uint8_t>(header & 0xFF), static_cast<uint8_t>(header >> 8)};
    chunk.insert(chunk.end(), data.begin(), data.end());
    return chunk;
}

inline std::vector<uint8_t> lznt1_repeating_plain(uint8_t seed) {
    std::vector<uint8_t> plain(4096);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(seed + i % 16);
    return plain;
}

}  // namespace vtr::test
