#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "carve/hit_reader.h"
#include "disk/byte_source.h"

namespace vtr {
namespace {

// A search for a footer that stops at a second pattern (a PDF's %%EOF or the next
// file's %PDF- header) gives whichever starts first, across the pieces a long
// search reads, for patterns that share their first byte and for those that do not.
TEST(HitReaderSearch, FirstOfTwoPatternsWins) {
    struct Case {
        const char* name;
        std::string text;
        std::string pattern;
        std::string other;
        std::optional<uint64_t> found;
    };
    const std::string far(200'000, 'x');  // past the first pieces of a search
    const std::string percent(100'000, '%');
    const Case cases[] = {
        {"other first", "ab%PDF-cd%%EOF", "%%EOF", "%PDF-", 2},
        {"pattern first", "ab%%EOFcd%PDF-", "%%EOF", "%PDF-", 2},
        {"pattern only", "abcd%%EOF", "%%EOF", "%PDF-", 4},
        {"other only", "abcd%PDF-", "%%EOF", "%PDF-", 4},
        {"neither", "abcd%%EO%PDF", "%%EOF", "%PDF-", std::nullopt},
        {"at the very end", "abcd%%EOF", "%%EOF", "%PDF-", 4},
        {"far away", far + "%PDF-", "%%EOF", "%PDF-", far.size()},
        {"far, then the other", far + "%%EOF" + "%PDF-", "%%EOF", "%PDF-", far.size()},
        {"inside a run of the first byte", percent + "%EOF", "%%EOF", "%PDF-", percent.size() - 1},
        {"other with another first byte", far + "ABCD" + "IEND", "IEND", "ABCD", far.size()},
        {"pattern before another first byte", "IEND" + far + "ABCD", "IEND", "ABCD", 0},
        {"no second pattern", far + "IEND", "IEND", "", far.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The text starts a little into the volume, as a hit does.
        const std::string volume = std::string(100, 'v') + c.text;
        MemorySource source{ByteView(reinterpret_cast<const uint8_t*>(volume.data()), volume.size())};
        HitReadStats stats;
        const CancelFlag cancel;
        HitReader reader(source, stats, cancel, 100, {}, c.text.size(), 8);
        EXPECT_EQ(reader.find(c.pattern, 0, c.text.size(), nullptr, c.other), c.found);
        // Through a cursor too, twice: the second answer comes from what the first learnt.
        SearchCursor cursor;
        EXPECT_EQ(reader.find(c.pattern, 0, c.text.size(), &cursor, c.other), c.found);
        EXPECT_EQ(reader.find(c.pattern, 0, c.text.size(), &cursor, c.other), c.found);
    }
}

// Two-byte footers (a GIF's trailer, a JPEG's end) are found at every place a
// search compares sixteen starts at once: each place in a block, across a block's
// edge, the very last two bytes, after a first byte repeated or alone, and not where
// only half of the pair stands.
TEST(HitReaderSearch, TwoByteFootersAreFoundWhereverTheyLie) {
    const std::string trailer("\x00\x3B", 2);
    for (const char fill : {'\0', ';', 'x'}) {
        for (size_t at = 0; at < 70; ++at) {
            for (const size_t length : {at + 2, at + 3, size_t{96}}) {
                if (at + 2 > length) continue;
                SCOPED_TRACE("fill " + std::to_string(static_cast<int>(fill)) + ", at " + std::to_string(at) +
                             " of " + std::to_string(length));
                std::string text(length, fill);
                text.replace(at, 2, trailer);
                // Halves of the pair elsewhere never count.
                if (at >= 3) text[at - 3] = '\0';
                const std::string volume = std::string(100, 'v') + text;
                MemorySource source{ByteView(reinterpret_cast<const uint8_t*>(volume.data()), volume.size())};
                HitReadStats stats;
                const CancelFlag cancel;
                HitReader reader(source, stats, cancel, 100, {}, text.size(), 8);
                // An earlier occurrence made by the fill itself wins.
                const size_t first = text.find(trailer);
                EXPECT_EQ(reader.find(trailer, 0, text.size()), std::optional<uint64_t>(first));
                EXPECT_EQ(reader.find(trailer, first + 1, text.size()),
                          text.find(trailer, first + 1) == std::string::npos
                              ? std::nullopt
                              : std::optional<uint64_t>(text.find(trailer, first + 1)));
            }
        }
    }
}


// Far pages read the pages after a missing one in the same request, but only those
// wholly before the bound their caller gives (the end of the start's free run: the
// bytes past it may be allocated, or past the source's end); and where that longer
// request fails (a bad sector after the page asked for), the pages asked for are read
// alone. Whatever was read ahead, every read gives the volume's bytes.
TEST(HitReaderSearch, FarPagesReadAheadOnlyBeforeTheirBound) {
    constexpr uint64_t PAGE = FarPages::PAGE;
    // Records the furthest byte any request reached; refuses requests touching `bad`.
    class Recording final : public ByteSource {
    public:
        Recording(ByteView bytes, uint64_t bad) : memory_(bytes), bad_(bad) {}
        bool read_exact(uint64_t offset, std::span<uint8_t> out) override {
            ++requests;
            furthest = std::max(furthest, offset + out.size());
            if (offset <= bad_ && bad_ < offset + out.size()) return false;
            return memory_.read_exact(offset, out);
        }
        uint64_t furthest = 0;
        uint64_t requests = 0;

    private:
        MemorySource memory_;
        uint64_t bad_;
    };
    struct Case {
        const char* name;
        uint64_t at;
        size_t size;
        uint64_t until;
        uint64_t bad;           // a byte no request may touch and succeed
        uint64_t reach;         // the furthest byte a request may reach
        uint64_t then_at;       // a later read served from the pages read ahead
    };
    const Case cases[] = {
        {"bound mid-page", 10 * PAGE + 100, 64, 12 * PAGE + 5, UINT64_MAX, 12 * PAGE, 11 * PAGE + 7},
        {"bound on a page's edge", 10 * PAGE + 100, 64, 13 * PAGE, UINT64_MAX, 13 * PAGE, 12 * PAGE},
        {"bound inside the page read", 10 * PAGE + 100, 64, 10 * PAGE + 4000, UINT64_MAX, 11 * PAGE, 10 * PAGE},
        {"bound far away", 10 * PAGE + 100, 64, 200 * PAGE, UINT64_MAX, (10 + FarPages::READ_AHEAD_PAGES) * PAGE,
         25 * PAGE + 9},
        {"two pages asked for", 10 * PAGE + 4090, 64, 200 * PAGE, UINT64_MAX,
         (10 + FarPages::READ_AHEAD_PAGES) * PAGE, 20 * PAGE},
        {"bad sector after the page", 10 * PAGE + 100, 64, 200 * PAGE, 14 * PAGE + 512,
         (10 + FarPages::READ_AHEAD_PAGES) * PAGE, 10 * PAGE + 200},
    };
    Bytes volume(300 * PAGE);
    for (size_t i = 0; i < volume.size(); ++i) volume[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recording source(ByteView(volume), c.bad);
        FarPages pages;
        Bytes out(c.size);
        ASSERT_TRUE(pages.read(source, c.at, out, c.until));
        EXPECT_TRUE(std::equal(out.begin(), out.end(), volume.begin() + static_cast<ptrdiff_t>(c.at)));
        EXPECT_LE(source.furthest, c.reach);
        EXPECT_GE(source.furthest, (c.at + c.size + PAGE - 1) / PAGE * PAGE);
        // A read inside what was read (ahead or not) needs no request of its own.
        const uint64_t requests = source.requests;
        Bytes then(16);
        ASSERT_TRUE(pages.read(source, c.then_at, then, c.until));
        EXPECT_TRUE(std::equal(then.begin(), then.end(), volume.begin() + static_cast<ptrdiff_t>(c.then_at)));
        EXPECT_EQ(source.requests, requests);
    }
}

}  // namespace
}  // namespace vtr
