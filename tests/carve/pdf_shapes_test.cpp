// Real PDFs whose end lies past a header of their own (an attachment holding a PDF,
// an update that repeats the header), past padding after a %%EOF (linearized files),
// or whose binary marker line lost its '%': each is one candidate of its own length,
// alone in free space and followed by other bytes or another PDF, while two files
// side by side stay two, also when the first was cut right after a stream's end.
// Free space full of such inner headers, or of padding, costs about one read of it.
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

using namespace std::string_literals;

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
void append(Bytes& to, std::string_view text) { to.insert(to.end(), text.begin(), text.end()); }

Bytes fixture_file(const std::string& table, const std::string& name) {
    return test::read_whole_file(table.substr(0, table.size() - 4) + "/" + name);
}

// Where a file placed at `at` lies in a zeroed volume of whole mebibytes.
Bytes volume_holding(uint64_t at, const Bytes& bytes) {
    Bytes volume(at, 0);
    append(volume, bytes);
    volume.resize((volume.size() / MIB + 2) * MIB, 0);
    return volume;
}

size_t end_of_first_eof(const Bytes& file) {
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    return text.find("%%EOF\n") + 6;
}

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
    for (const char* shape : {"editor.pdf", "relinearized.pdf", "encrypted-update.pdf", "embedding.pdf",
                              "linear-spaces.pdf", "linear-mixed.pdf", "crlf.pdf", "plain.pdf"}) {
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

// A file cut right after a stream's "endstream" line, with another PDF written at
// the next sector: that header begins no stream's data, so the cut file ends there
// and the other is a file of its own, exact.
TEST(PdfShapes, AFileWrittenRightAfterAStreamsEndIsAFileOfItsOwn) {
    VTR_REQUIRE_FIXTURE(table, "pdf-shapes.tsv");
    const Bytes cut = fixture_file(table, "crlf-cut.pdf");
    ASSERT_EQ(cut.size() % 512, 0u);
    ASSERT_TRUE(std::string_view(reinterpret_cast<const char*>(cut.data()), cut.size()).ends_with("endstream\r\n"));
    for (const char* second : {"plain.pdf", "linear-spaces.pdf", "embedding.pdf"}) {
        const Bytes other = fixture_file(table, second);
        ASSERT_FALSE(other.empty()) << second;
        SCOPED_TRACE(second);
        Bytes both = cut;
        append(both, other);
        const uint64_t at = 8192;
        const std::map<uint64_t, uint64_t> expected{{at, cut.size()}, {at + cut.size(), other.size()}};
        EXPECT_EQ(pdf_candidates(carve(volume_holding(at, both))), expected);
    }
}

// Whatever stands between "stream" and the line end before a header, only the
// keyword of its own followed by LF or CR LF opens data: a header there is an
// attached file's and the document goes on past it; after "endstream", or "stream"
// closing a longer word, the header begins another file. Also where the bytes the
// carving loop hands over end inside the line.
TEST(PdfShapes, OnlyTheStreamKeywordOpensDataThatMayHoldAHeader) {
    VTR_REQUIRE_FIXTURE(table, "pdf-shapes.tsv");
    const Bytes other = fixture_file(table, "plain.pdf");
    ASSERT_FALSE(other.empty());
    const std::string head = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /EmbeddedFile /Length 9000 >>\nstream\n";
    const std::string tail = "\r\nendstream\r\nendobj\r\ntrailer\r\n<< /Root 1 0 R >>\r\nstartxref\r\n0\r\n%%EOF\r\n";
    struct Case {
        const char* name;
        std::string before;  // the bytes right before the second header
        bool opens;
    };
    const std::vector<Case> cases = {
        {"endstream, CR LF", "\r\nendstream\r\n", false},
        {"endstream, LF", "\nendstream\n", false},
        {"endstream, space, CR LF", "\nendstream \r\n", false},
        {"endstream, two line ends", "\nendstream\r\n\r\n", false},
        {"endstream, tab and form feed", "\nendstream\t\f\n", false},
        {"endstream, NUL", "\nendstream\0\n"s, false},
        {"endstream, then a line of spaces", "\r\nendstream\r\n" + std::string(512, ' ') + "\r\n", false},
        {"a name ending in stream", "\n/Downstream\r\n", false},
        {"stream, CR alone", "\n>>\nstream\r", false},
        {"dictionary, stream, LF", "\n<< /Length 9000 >>\nstream\n", true},
        {"dictionary, stream, CR LF", "\n<< /Length 9000 >>\r\nstream\r\n", true},
        {"dictionary then stream on its line", "\n<< /Length 9000 >>stream\r\n", true},
    };
    for (const Case& c : cases) {
        // 2,000 bytes of data, and as many as put the line's middle at the end of the
        // file's first 4 KiB.
        for (const size_t data_bytes : {size_t{2000}, CARVE_LOOKAHEAD_BYTES + 5 - head.size() - c.before.size()}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(data_bytes) + " bytes of data");
            Bytes first;
            append(first, head);
            append(first, test::noise(data_bytes, 77));
            append(first, c.before);
            Bytes both = first;
            append(both, other);
            if (c.opens) append(both, tail);
            const uint64_t at = 8192;
            std::map<uint64_t, uint64_t> expected{{at, both.size()}};
            if (!c.opens) expected = {{at, first.size()}, {at + first.size(), other.size()}};
            EXPECT_EQ(pdf_candidates(carve(volume_holding(at, both))), expected);
        }
    }
}

// After a %%EOF, writers may leave any amount of blanks and comment lines before an
// update or a linearized file's second part: the document goes on past them, as far
// as the free run, wherever the walk's reads end; another file's header after them,
// or the run's end, still ends it at that %%EOF.
TEST(PdfShapes, PaddingAfterAnEndKeepsTheDocumentGoing) {
    VTR_REQUIRE_FIXTURE(table, "pdf-shapes.tsv");
    const Bytes other = fixture_file(table, "plain.pdf");
    ASSERT_FALSE(other.empty());
    const std::string first =
        "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n"
        "<< /Type /Pages /Kids [] /Count 0 >>\nendobj\nxref\n0 3\n0000000000 65535 f \n0000000015 00000 n \n"
        "0000000064 00000 n \ntrailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n115\n%%EOF\n";
    // The update's startxref gives where its table lies, counted from the document's start.
    const std::string update_object = "3 0 obj\n<< /Title (padded update) >>\nendobj\n";
    auto update_at = [&](size_t at) {
        return update_object + "xref\n0 1\n0000000000 65535 f \n3 1\n0000000000 00000 n \n"
                               "trailer\n<< /Size 4 /Root 1 0 R /Info 3 0 R /Prev 115 >>\nstartxref\n" +
               std::to_string(at + update_object.size()) + "\n%%EOF\n";
    };
    const std::string mixed_unit = "   \r\n\t\f\0\0\n% a comment line\r\n\r \0"s;
    auto repeat = [](std::string_view unit, size_t n) {
        std::string out;
        while (out.size() < n) out += unit;
        out.resize(n);
        return out;
    };
    struct Case {
        std::string name;
        std::string padding;
    };
    std::vector<Case> cases = {
        {"300 spaces", std::string(300, ' ')},
        {"796 spaces and a line end", std::string(796, ' ') + "\n"},
        {"4 KiB of NULs", std::string(4096, '\0')},
        {"CR alone, 1000 times", std::string(1000, '\r')},
        {"tabs and form feeds", repeat("\t\f", 3001)},
        {"comment lines", repeat("% left by the writer\n", 300 * 21)},
        {"every blank and comment lines, 70,000 bytes", repeat(mixed_unit, 70000) + "\n"},
        {"spaces past a mebibyte", std::string(MIB + 300, ' ')},
    };
    // The next object cut by a boundary of the walk's reads, whatever their size.
    for (const size_t edge : {4096, 65536}) {
        for (const size_t less : {1, 2, 3, 5, 6}) {
            cases.push_back({"spaces to " + std::to_string(less) + " before " + std::to_string(edge),
                             std::string(edge - less, ' ')});
        }
    }
    for (const Case& c : cases) {
        Bytes whole;
        append(whole, first);
        append(whole, c.padding);
        append(whole, update_at(whole.size()));
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pdf_candidates(carve(volume_holding(8192, whole))),
                  (std::map<uint64_t, uint64_t>{{8192, whole.size()}}));
    }
    // Another file after the padding; padding to the end of the free run.
    for (const size_t spaces : {1000, 70000}) {
        SCOPED_TRACE(std::to_string(spaces) + " spaces");
        Bytes two;
        append(two, first);
        append(two, std::string(spaces, ' '));
        append(two, other);
        const std::map<uint64_t, uint64_t> expected{{8192, first.size()}, {8192 + first.size() + spaces, other.size()}};
        EXPECT_EQ(pdf_candidates(carve(volume_holding(8192, two))), expected);
        Bytes to_the_end;
        append(to_the_end, first);
        Bytes volume = volume_holding(8192, to_the_end);
        std::fill(volume.begin() + static_cast<ptrdiff_t>(8192 + first.size()), volume.end(), ' ');
        EXPECT_EQ(pdf_candidates(carve(volume)), (std::map<uint64_t, uint64_t>{{8192, first.size()}}));
    }
    // Zeros to the end of the document's sector or further, then a piece of another
    // document that begins with an object: its startxref is counted from another
    // start, so the piece is not this document's. An update whose startxref points
    // back into the document goes on across the same zeros.
    for (const size_t zeros : {512 - first.size() % 512, size_t{4096}}) {
        SCOPED_TRACE(std::to_string(zeros) + " zeros, then an object in a later sector");
        Bytes piece;
        append(piece, first);
        append(piece, std::string(zeros, '\0'));
        const std::string foreign = "7 0 obj\n<< /Length 12 >>\nendobj\nxref\n0 1\n0000000000 65535 f \n"
                                    "trailer\n<< /Size 8 >>\nstartxref\n35\n%%EOF\n";
        append(piece, foreign);
        EXPECT_EQ(pdf_candidates(carve(volume_holding(8192, piece))),
                  (std::map<uint64_t, uint64_t>{{8192, first.size()}}));
        Bytes updated;
        append(updated, first);
        append(updated, std::string(zeros, '\0'));
        append(updated, update_at(updated.size()));
        EXPECT_EQ(pdf_candidates(carve(volume_holding(8192, updated))),
                  (std::map<uint64_t, uint64_t>{{8192, updated.size()}}));
    }
}

// A linearized file states its length: where a %%EOF ends there, bytes after its
// first part that no part of a file begins with do not end it. A stated length that
// no %%EOF ends, or another file's header before it, ends it at its first part.
TEST(PdfShapes, ALinearizedFileKeepsTheLengthItStates) {
    VTR_REQUIRE_FIXTURE(table, "pdf-shapes.tsv");
    const Bytes linear = fixture_file(table, "linear-spaces.pdf");
    const Bytes other = fixture_file(table, "plain.pdf");
    ASSERT_FALSE(linear.empty());
    ASSERT_FALSE(other.empty());
    const size_t first_part = end_of_first_eof(linear);
    ASSERT_EQ(linear[first_part + 100], ' ');
    const std::string unknown_line = "\x80\x81\x82\x83 no object\n";
    Bytes unknown = linear;
    std::copy(unknown_line.begin(), unknown_line.end(), unknown.begin() + static_cast<ptrdiff_t>(first_part + 100));
    // The same with the stated length's last digit changed: no %%EOF ends there.
    Bytes misstated = unknown;
    const std::string_view head(reinterpret_cast<const char*>(misstated.data()), 512);
    const size_t stated = head.find("/L ") + 3;
    size_t last_digit = stated;
    while (misstated[last_digit + 1] >= '0' && misstated[last_digit + 1] <= '9') ++last_digit;
    misstated[last_digit] = static_cast<uint8_t>('0' + (misstated[last_digit] - '0' + 1) % 10);
    // Another file written over the padding and what follows it.
    Bytes overwritten = linear;
    const size_t other_at = (first_part + 200) / 512 * 512 + 512;
    std::copy(other.begin(), other.end(), overwritten.begin() + static_cast<ptrdiff_t>(other_at));
    ASSERT_LT(other_at + other.size(), linear.size());
    struct Case {
        const char* name;
        const Bytes& bytes;
        std::map<uint64_t, uint64_t> expected;
    };
    const uint64_t at = 8192;
    const std::vector<Case> cases = {
        {"a line no part begins with, in the padding", unknown, {{at, linear.size()}}},
        {"the same, the stated length ending no %%EOF", misstated, {{at, first_part}}},
        {"another file over the padding", overwritten, {{at, first_part}, {at + other_at, other.size()}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pdf_candidates(carve(volume_holding(at, c.bytes))), c.expected);
    }
}

// Free space full of documents whose headers each open the stream before them (one
// attachment inside the next), of one document followed by updates that each
// repeat the header and point back to its table, and of documents whose %%EOF is
// followed by padding up to the next: the walks read about the run once, and the
// inner headers make no candidates of their own up to the bound on them.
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
        // Ninety thousand starts 34 bytes apart, each inside the bytes the one before it
        // read, may spend their cell's shared allowance before its end: from there on a
        // start takes the default length, and the starts inside that candidate are
        // held by it.
        constexpr size_t CARRIED = 64;
        constexpr size_t SIZED_FIRST = 1000;  // well within the cell's shared allowance
        ASSERT_GT(updates.size(), CARRIED + SIZED_FIRST);
        const std::map<uint64_t, uint64_t> listed = pdf_candidates(outcome);
        EXPECT_EQ(listed.count(0) == 1 ? listed.at(0) : 0, doc.size() + CARRIED * update.size());
        for (size_t i = 1; i < CARRIED; ++i) EXPECT_EQ(listed.count(updates[i]), 0U) << updates[i];
        for (size_t i = CARRIED; i < CARRIED + SIZED_FIRST; ++i) {
            const auto it = listed.find(updates[i]);
            ASSERT_NE(it, listed.end()) << updates[i];
            EXPECT_EQ(it->second, update.size()) << updates[i];
        }
        for (size_t i = CARRIED + SIZED_FIRST; i < updates.size(); ++i) {
            auto it = listed.upper_bound(updates[i]);
            ASSERT_NE(it, listed.begin());
            --it;
            EXPECT_LT(updates[i], it->first + it->second) << updates[i] << " is in no candidate";
        }
        uint64_t listed_to = 0;
        for (const auto& [start, size] : listed) {
            EXPECT_TRUE(start == 0 || std::ranges::binary_search(updates, start)) << start;
            EXPECT_GE(start, listed_to) << "a candidate starts inside the one before it";
            listed_to = start + size;
        }
        EXPECT_EQ(outcome.hits.size(), listed.size());
    }
    for (const char padding : {' ', '\0'}) {
        const std::string doc = "%PDF-1.4\n1 0 obj\n<< >>\nendobj\nxref\n0 2\n0000000000 65535 f \n"
                                "0000000009 00000 n \ntrailer\n<< /Size 2 /Root 1 0 R >>\nstartxref\n30\n%%EOF\n";
        for (const size_t unit : {size_t{512}, size_t{64 * 1024}}) {
            SCOPED_TRACE(testing::Message() << "ends followed by padding of " << int(padding) << " every " << unit);
            Bytes v(4 * MIB, static_cast<uint8_t>(padding));
            for (uint64_t h = 0; h + unit <= 3 * MIB; h += unit) put(v, h, doc);
            const RangeCarveOutcome outcome = carve(v);
            EXPECT_FALSE(outcome.hits.empty());
            EXPECT_LE(outcome.length_rule_bytes, 2 * v.size()) << outcome.hits.size() << " hits";
        }
    }
}

}  // namespace
}  // namespace vtr
