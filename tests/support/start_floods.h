#pragma once
// Free space full of one start repeated every few bytes, each start's bytes built to
// cost the carving as much as they can before it refuses or sizes them: headers whose
// fields point far ahead or past the volume, checks that walk the bytes after each
// start, searches that stop at every byte. The shapes of bench/flood_scans.py that
// are not chains (tests/support/chain_floods.h holds those), at test size.
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "util/byte_view.h"

namespace vtr::test {

struct StartFlood {
    std::string name;
    uint64_t stride = 512;
    // The bytes of the start at `index`; the rest of its stride stays noise.
    std::string (*unit)(uint64_t index, std::mt19937_64& random);
};

namespace start_flood_detail {

inline std::string le(uint64_t value, size_t n) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(value >> (8 * i));
    return out;
}

inline std::string be(uint64_t value, size_t n) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(value >> (8 * (n - 1 - i)));
    return out;
}

// A stored ZIP entry's local header stating `size` bytes of data and a 4-byte name.
inline std::string zip_local(uint64_t size) {
    return std::string("PK\x03\x04\x0A\x00\x00\x00\x00\x00\x00\x00\x00\x00", 14) + le(0x12345678, 4) + le(size, 4) +
           le(size, 4) + le(4, 2) + le(0, 2) + "a.tx";
}

}  // namespace start_flood_detail

inline std::vector<StartFlood> start_floods() {
    using namespace start_flood_detail;
    return {
        {"jpeg-dense", 512,
         [](uint64_t, std::mt19937_64&) { return std::string("\xFF\xD8\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 12); }},
        {"jpeg-zero-segment", 64,
         [](uint64_t, std::mt19937_64&) { return std::string("\xFF\xD8\xFF\xE0\x00\x00", 6); }},
        {"id3-huge", 512, [](uint64_t, std::mt19937_64&) { return std::string("ID3\x04\x00\x00\x7F\x7F\x7F\x7F", 10); }},
        {"id3-size-one", 16,
         [](uint64_t, std::mt19937_64&) { return std::string("ID3\x04\x00\x00\x00\x00\x00\x01", 10); }},
        // Tags whose stated size ends them a megabyte or more on, one in 16 on another
        // tag (in the bench, 5 to 13 MiB on); tags of two bytes followed by zero bytes
        // (a writer's padding, then the next tag), or by a FLAC stream's magic: no
        // frame ever confirms the audio after them.
        {"id3-far", 16,
         [](uint64_t, std::mt19937_64& random) {
             const uint64_t size = (1ULL << 20) + random() % (2ULL << 20);
             std::string unit("ID3\x04\x00\x00", 6);
             for (int shift : {21, 14, 7, 0}) unit += static_cast<char>((size >> shift) & 0x7F);
             return unit;
         }},
        {"id3-pad", 16,
         [](uint64_t, std::mt19937_64&) { return std::string("ID3\x04\x00\x00\x00\x00\x00\x02", 10) + std::string(6, '\0'); }},
        {"id3-stream", 16,
         [](uint64_t, std::mt19937_64&) { return std::string("ID3\x04\x00\x00\x00\x00\x00\x02\x00\x00fLaC", 16); }},
        {"ole", 512,
         [](uint64_t, std::mt19937_64&) {
             std::string h(76, '\0');
             std::memcpy(h.data(), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
             h.replace(26, 8, std::string("\x03\x00\xFE\xFF\x09\x00\x06\x00", 8));
             h.replace(44, 8, le(1, 4) + le(0x40000, 4));
             return h;
         }},
        // The first directory sector lies a megabyte or more on (in the bench, 5 to
        // 13 MiB on): the check reads a byte there, and the starts near the end of the
        // free run find it past the run.
        {"ole-far", 64,
         [](uint64_t, std::mt19937_64& random) {
             std::string h(64, '\0');
             std::memcpy(h.data(), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
             h.replace(24, 10, std::string("\x3E\x00\x03\x00\xFE\xFF\x09\x00\x06\x00", 10));
             h.replace(48, 4, le(((1ULL << 20) + random() % (2ULL << 20)) / 512, 4));
             return h;
         }},
        {"zip-huge", 512, [](uint64_t, std::mt19937_64&) { return zip_local(0xFFFFFFFEULL); }},
        // Each entry's data ends a megabyte or more on: the start's check reads a few
        // bytes there (in the bench, 5 to 13 MiB on, in a 64 MiB volume).
        {"zip-far", 32,
         [](uint64_t, std::mt19937_64& random) { return zip_local((1ULL << 20) + random() % (2ULL << 20)); }},
        {"zip-contradicted", 64, [](uint64_t, std::mt19937_64&) { return zip_local(8); }},
        {"mp4-no-box", 32,
         [](uint64_t, std::mt19937_64&) { return be(16, 4) + "ftypisom" + be(0, 4) + "\x01\x02\x03\x04"; }},
        {"pdf", 512, [](uint64_t, std::mt19937_64&) { return std::string("%PDF-1.4\n1 0 obj\n<< >>\n"); }},
        // The first sector after the header is letters that begin "endobj" and
        // "stream": a search for either stops at every byte of it.
        {"pdf-padded", 512,
         [](uint64_t, std::mt19937_64&) { return "%PDF-1.4\n" + std::string(240, 'e') + std::string(240, 's'); }},
        {"percent", 512, [](uint64_t, std::mt19937_64&) { return "%PDF-1.4\n" + std::string(500, '%'); }},
        {"php", 8, [](uint64_t, std::mt19937_64&) { return std::string("<?php a "); }},
        {"7z", 512,
         [](uint64_t, std::mt19937_64&) {
             const std::string tail = le(1ULL << 38, 8) + le(64, 8) + le(0, 4);
             return std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8) + le(0, 4) + tail;
         }},
        {"rar4", 512,
         [](uint64_t, std::mt19937_64&) {
             return std::string("Rar!\x1A\x07\x00\x00\x00\x73\x00\x00\x0D\x00\x00\x00\x00\x00\x00\x00", 20);
         }},
        {"png-zero", 512, [](uint64_t, std::mt19937_64&) { return std::string("\x89PNG\r\n\x1A\n", 8) + std::string(16, '\0'); }},
    };
}

// `bytes` of noise holding the flood's starts from offset 0 on.
inline Bytes build_start_flood(const StartFlood& flood, uint64_t bytes, uint64_t seed) {
    Bytes v(static_cast<size_t>(bytes));
    std::mt19937_64 random(seed);
    for (auto& b : v) b = static_cast<uint8_t>(random());
    uint64_t index = 0;
    for (uint64_t at = 0; at + flood.stride <= bytes; at += flood.stride) {
        const std::string unit = flood.unit(index++, random);
        std::memcpy(v.data() + at, unit.data(), std::min<size_t>(unit.size(), static_cast<size_t>(bytes - at)));
    }
    return v;
}

}  // namespace vtr::test
