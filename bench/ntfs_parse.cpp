// FILE record parsing (fixups, attribute walk, name, runs) and LZNT1 decompression
// from memory, on one core.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "ntfs/file_record.h"
#include "ntfs/lznt1.h"
#include "support/ntfs_record_builder.h"

namespace {

using vtr::gen::RecordBuilder;

// Records shaped like a user volume's: standard information, a long and a short
// name, and either a fragmented non-resident $DATA or a small resident one.
std::vector<vtr::Bytes> make_records(size_t count) {
    std::mt19937 random(7);
    std::vector<vtr::Bytes> records;
    for (size_t i = 0; i < count; ++i) {
        const uint64_t t = vtr::gen::FILETIME_UNIX_EPOCH + random() * 10000ULL;
        const std::string name = "Quarterly report " + std::to_string(i) + ".docx";
        RecordBuilder b;
        b.std_info(t, t, t).file_name(5 + i % 300, "QUARTE~" + std::to_string(i % 9) + ".DOC").file_name(5 + i % 300, name);
        if (i % 4 == 0) {
            b.resident(0x80, "", vtr::Bytes(200 + i % 300, 'x'));
        } else {
            b.non_resident(0x80, "", vtr::gen::hex_bytes("31 20 00 10 02 21 08 40 01 31 10 00 F0 FF 00"), 400000, 409600);
        }
        records.push_back(b.build(static_cast<uint16_t>(i + 1)));
    }
    return records;
}

void BM_ParseFileRecords(benchmark::State& state) {
    const auto records = make_records(4096);
    const vtr::NtfsBootSector boot = vtr::gen::geometry_4k();
    vtr::Bytes buffer(1024);
    size_t i = 0;
    for (auto _ : state) {
        const vtr::Bytes& source = records[i++ % records.size()];
        std::memcpy(buffer.data(), source.data(), source.size());   // the fixups rewrite the buffer
        auto parsed = vtr::parse_file_record(buffer, i, boot);
        // A figure is only worth something for records that parse whole.
        if (!parsed || !*parsed || !(*parsed)->file_name) {
            state.SkipWithError("a benchmark record did not parse");
            break;
        }
        benchmark::DoNotOptimize(parsed);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ParseFileRecords);

// One compression unit of valid LZNT1: chunks of literals and back-references
// (lengths 3 to 40, near and far), as text-like data compresses.
vtr::Bytes make_lznt1_unit(size_t chunks) {
    std::mt19937 random(11);
    vtr::Bytes stored;
    for (size_t c = 0; c < chunks; ++c) {
        vtr::Bytes data;
        size_t produced = 0;
        while (produced < 4096) {
            const size_t flag_at = data.size();
            data.push_back(0);
            for (int bit = 0; bit < 8 && produced < 4096; ++bit) {
                if (produced < 16 || random() % 4 == 0) {
                    data.push_back(static_cast<uint8_t>('a' + random() % 26));
                    ++produced;
                    continue;
                }
                unsigned length_bits = 12;
                for (size_t x = produced - 1; x >= 16 && length_bits > 4; x >>= 1) --length_bits;
                const size_t max_length = std::min<size_t>({40, (size_t{1} << length_bits) + 2, 4096 - produced});
                if (max_length < 3) break;
                const size_t length = 3 + random() % (max_length - 2);
                const size_t max_displacement = std::min<size_t>(produced, size_t{1} << (16 - length_bits));
                const size_t displacement = 1 + random() % max_displacement;
                const uint16_t token = static_cast<uint16_t>(((displacement - 1) << length_bits) | (length - 3));
                data[flag_at] |= static_cast<uint8_t>(1u << bit);
                data.push_back(static_cast<uint8_t>(token));
                data.push_back(static_cast<uint8_t>(token >> 8));
                produced += length;
            }
        }
        const uint16_t header = static_cast<uint16_t>(0xB000 | (data.size() - 1));
        stored.push_back(static_cast<uint8_t>(header));
        stored.push_back(static_cast<uint8_t>(header >> 8));
        stored.insert(stored.end(), data.begin(), data.end());
    }
    return stored;
}

void BM_Lznt1Decompress(benchmark::State& state) {
    const vtr::Bytes unit = make_lznt1_unit(16);   // a 64 KiB compression unit
    uint64_t produced = 0;
    for (auto _ : state) {
        auto out = vtr::lznt1_decompress(unit, 65536);
        if (!out) state.SkipWithError(out.error().detail.c_str());
        produced += out ? out->size() : 0;
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(produced));
    state.counters["stored_ratio"] = static_cast<double>(unit.size()) / 65536.0;
}
BENCHMARK(BM_Lznt1Decompress);

}  // namespace
