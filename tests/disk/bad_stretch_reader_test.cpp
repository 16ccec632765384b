// Reading front to back around unreadable stretches: every byte comes back either as
// the source holds it or as a zero counted unreadable, never anything else; a bad
// stretch costs reads that grow with the logarithm of its length; and the stretches
// found are told to the source.
#include "disk/bad_stretch_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

namespace vtr {
namespace {

constexpr uint64_t MIB = 1 << 20;
constexpr uint64_t VOLUME = 32 * MIB;
constexpr uint64_t READ = 4 * MIB;  // as the signature scan reads
using Stretch = std::pair<uint64_t, uint64_t>;  // [start, end)

// Bytes that are never zero, failing every read touching a stretch.
class StretchySource final : public ByteSource {
public:
    explicit StretchySource(std::vector<Stretch> stretches) : bytes_(VOLUME), stretches_(std::move(stretches)) {
        for (size_t i = 0; i < bytes_.size(); ++i) bytes_[i] = static_cast<uint8_t>(i % 251 + 1);
    }
    bool read_exact(uint64_t offset, std::span<uint8_t> out) override {
        ++reads;
        for (const auto& [start, end] : stretches_)
            if (offset < end && start < offset + out.size()) return false;
        if (offset + out.size() > bytes_.size()) return false;
        std::memcpy(out.data(), bytes_.data() + offset, out.size());
        return true;
    }
    void note_unreadable_stretch(uint64_t offset, uint64_t length) override { noted.emplace_back(offset, offset + length); }

    const Bytes& bytes() const { return bytes_; }
    uint64_t reads = 0;
    std::vector<Stretch> noted;

private:
    Bytes bytes_;
    std::vector<Stretch> stretches_;
};

struct Pass {
    Bytes out;
    uint64_t unreadable = 0;
};

// The whole volume in reads of READ bytes, probes looking up to its end.
Pass read_all(StretchySource& source, const CancelFlag& cancel = CancelFlag{}) {
    BadStretchReader reader(source, 512, cancel);
    Pass pass{Bytes(VOLUME, 0xEE), 0};
    for (uint64_t at = 0; at < VOLUME; at += READ)
        pass.unreadable += reader.fill(at, std::span<uint8_t>(pass.out.data() + at, READ), VOLUME);
    return pass;
}

TEST(BadStretchReader, ReadsAroundStretchesWithAFewReadsEach) {
    struct Case {
        const char* name;
        std::vector<Stretch> stretches;
        std::vector<Stretch> found;  // what is told to the source, in order
        uint64_t max_extra_reads;    // beyond the 8 of a clean volume
    };
    const Case cases[] = {
        {"nothing", {}, {}, 0},
        {"one sector", {{5 * MIB + 1024, 5 * MIB + 1536}}, {{5 * MIB + 1024, 5 * MIB + 1536}}, 18},
        {"a read's first sector", {{4 * MIB, 4 * MIB + 512}}, {{4 * MIB, 4 * MIB + 512}}, 4},
        {"8 MiB across three reads", {{3 * MIB, 11 * MIB}}, {{3 * MIB, 11 * MIB}}, 50},
        {"everything past 64 KiB", {{65536, VOLUME}}, {{65536, VOLUME}}, 30},
        {"an island longer than the stretch before it",
         {{MIB, 2 * MIB}, {4 * MIB, 6 * MIB}}, {{MIB, 2 * MIB}, {4 * MIB, 6 * MIB}}, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StretchySource source(c.stretches);
        const Pass pass = read_all(source);
        EXPECT_LE(source.reads, VOLUME / READ + c.max_extra_reads);
        EXPECT_EQ(source.noted, c.found);
        uint64_t bad = 0;
        for (const auto& [start, end] : c.stretches) bad += end - start;
        EXPECT_EQ(pass.unreadable, bad);
        // Read bytes are the source's; unreadable ones zeros, exactly where it failed.
        Bytes expected = source.bytes();
        for (const auto& [start, end] : c.stretches) std::memset(expected.data() + start, 0, end - start);
        EXPECT_TRUE(pass.out == expected);
    }
}

// The price of reading a stretch in a few reads: a readable island shorter than the
// bad part before it may be passed over. Its bytes are then zeros counted
// unreadable, never bytes the source did not give.
TEST(BadStretchReader, AShortIslandInsideALongStretchMayBeSkippedButIsNeverMadeUp) {
    StretchySource source({{MIB, 9 * MIB}, {9 * MIB + 4096, 20 * MIB}});
    const Pass pass = read_all(source);
    uint64_t zeros = 0;
    for (uint64_t i = 0; i < VOLUME; ++i) {
        if (pass.out[i] == 0) ++zeros;
        else ASSERT_EQ(pass.out[i], source.bytes()[i]) << i;
    }
    EXPECT_EQ(zeros, pass.unreadable);
    EXPECT_GE(pass.unreadable, 19 * MIB - 4096);
    EXPECT_LE(pass.unreadable, 19 * MIB);
    EXPECT_LE(source.reads, VOLUME / READ + 80);
}

// A stop ends the narrowing: what was not read is zeros, counted, and no stretch is
// told to the source, since none was found.
TEST(BadStretchReader, AStopLeavesTheRestUnreadAndUnknown) {
    StretchySource source({{5 * MIB, 6 * MIB}});
    CancelFlag stopped = new_cancel_flag();
    request_cancel(stopped);
    const Pass pass = read_all(source, stopped);
    EXPECT_TRUE(source.noted.empty());
    EXPECT_EQ(pass.unreadable, 4 * MIB);  // the whole read that failed
    EXPECT_EQ(source.reads, VOLUME / READ);
}

}  // namespace
}  // namespace vtr
