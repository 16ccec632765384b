// Real PDFs whose end lies past a header of their own (an attachment holding a PDF,
// an update that repeats the header) or whose binary marker line lost its '%': each
// is one candidate of its own length, alone in free space and followed by other
// bytes or another PDF, while two files side by side stay two. Free space full of
// such inner headers costs about one read of it.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "carve/range_carving.h"
#include "carve/signature_table.h"
#include "carve_test_support.h"
#include "disk/byte_source.h"

namespace vtr {
namespace {

constexpr uint64_t MIB = 1 << 20;

class Outlet final : public WorkerOutlet {
public:
    void progress(uint64_t, uint64_t) override {}
    void batch(std::vector<RecoverableFile>) override {}
};

RangeCarveOutcome carve(const Bytes& volume) {
    MemorySource source{ByteView(volume)};
    const AllocationBitmap bitmap = new_allocation_bitmap(volume.size() / 4096, 4096, 0, false);
    CarveSettings settings;
    settings.signature_range = volume.size();
    settings.read_bytes = MIB;
    Outlet outlet;
    auto outcome = carve_ranges(CarveSourceView{source, volume.size(), {}}, {ByteRange{0, volume.size()}}, bitmap,
                                settings, CancelFlag{}, outlet, 0);
    EXPECT_TRUE(outcome.has_value());
    return outcome ? std::move(*outcome) : RangeCarveOutcome{};
}

// Start -> size of every PDF candidate.
std::map<uint64_t, uint64_t> pdf_candidates(const RangeCarveOutcome& outcome) {
    std::map<uint64_t, uint64_t> sizes;
    for (const CarvedHit& hit : outcome.hits)
        if (signature_table()[hit.row].format == CarveFormat::Pdf) sizes[hit.start] = hit.size;
    return sizes;
}

void append(Bytes& to, const Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

TEST(PdfShapes, EachShapeIsOneCandidateOfItsOwnLength) {
    VTR_REQUIRE_FIXTURE(table, "pdf-shapes.tsv");
    const std::string folder = table.substr(0, table.size() - 4);
    auto file = [&](const std::string& name) { return test::read_whole_file(folder + "/" + name); };
    const Bytes plain = file("plain.pdf");
    ASSERT_FALSE(plain.empty());
    struct After {
        const char* name;
        Bytes bytes;
        std::optional<size_t> second_at;  // where another PDF begins in `bytes`
    };
    Bytes seven_then_plain(7, 0);
    append(seven_then_plain, plain);
    const std::vector<After> afters = {
        {"alone in zeroed free space", Bytes(4096, 0), std::nullopt},
        {"followed by noise", test::noise(64 * 1024, 5), std::nullopt},
        {"followed at once by another PDF", plain, 0},
        {"followed by another PDF 7 bytes on", seven_then_plain, 7},
    };
    for (const char* shape : {"editor.pdf", "relinearized.pdf", "encrypted-update.pdf", "embedding.pdf", "plain.pdf"}) {
        const Bytes body = file(shape);
        ASSERT_FALSE(body.empty()) << shape;
        for (const After& after : afters) {
            SCOPED_TRACE(std::string(shape) + ", " + after.name);
            Bytes volume(8192, 0);
            const uint64_t at = volume.size();
            append(volume, body);
            append(volume, after.bytes);
            volume.resize((volume.size() / MIB + 2) * MIB, 0);
            const auto sizes = pdf_candidates(carve(volume));
            std::map<uint64_t, uint64_t> expected{{at, body.size()}};
            if (after.second_at) expected[at + body.size() + *after.second_at] = plain.size();
            EXPECT_EQ(sizes, expected);
        }
    }
}

// Free space full of documents whose headers each open the stream before them (one
// attachment inside the next), and of one document followed by updates that each
// repeat the header and point back to its table: the walks read about the run once,
// and the inner headers make no candidates of their own up to the bound on them.
TEST(PdfShapes, FloodsOfInnerHeadersCostAboutOneReadOfTheRun) {
    auto put = [](Bytes& v, uint64_t at, std::string_view s) { std::copy(s.begin(), s.end(), v.begin() + at); };
    {
        SCOPED_TRACE("headers opening streams");
        const std::string unit = "%PDF-1.4\n1 0 obj\n<< /Type /EmbeddedFile /Length 900 >>\nstream\n";
        Bytes v(4 * MIB, 0);
        for (uint64_t h = 0; h + unit.size() <= 3 * MIB; h += unit.size()) put(v, h, unit);
        const RangeCarveOutcome outcome = carve(v);
        EXPECT_FALSE(outcome.hits.empty());
        EXPECT_LE(outcome.hits.size(), 3 * MIB / unit.size() / 32);
        EXPECT_LE(outcome.length_rule_bytes, 2 * v.size()) << outcome.hits.size() << " hits";
    }
    {
        SCOPED_TRACE("updates repeating the header");
        const std::string doc = "%PDF-1.4\n1 0 obj\n<< >>\nendobj\nxref\n0 2\n0000000000 65535 f \n"
                                "0000000009 00000 n \ntrailer\n<< /Size 2 /Root 1 0 R >>\nstartxref\n30\n%%EOF\n";
        const std::string update = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\nstartxref\n30\n%%EOF\n";
        Bytes v = test::noise(4 * MIB, 31);
        put(v, 0, doc);
        std::vector<uint64_t> updates;
        for (uint64_t h = doc.size(); h + update.size() <= 3 * MIB; h += update.size()) {
            put(v, h, update);
            updates.push_back(h);
        }
        const RangeCarveOutcome outcome = carve(v);
        EXPECT_LE(outcome.length_rule_bytes, 2 * v.size()) << outcome.hits.size() << " hits";
        // The document carries its first 64 updates (the most headers one document
        // crosses) and ends with the last of them; none of those makes a candidate.
        // Past the bound each update is a start of its own: its startxref, counted from
        // its own header, lands on no table, so it is one small file up to its %%EOF.
        constexpr size_t CARRIED = 64;
        ASSERT_GT(updates.size(), CARRIED);
        std::map<uint64_t, uint64_t> expected{{0, doc.size() + CARRIED * update.size()}};
        for (size_t i = CARRIED; i < updates.size(); ++i) expected[updates[i]] = update.size();
        EXPECT_EQ(pdf_candidates(outcome), expected);
        EXPECT_EQ(outcome.hits.size(), expected.size());
    }
}

}  // namespace
}  // namespace vtr
