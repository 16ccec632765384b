// Starts whose own structure contradicts them where it can be read are no file of
// their format: each is refused (no row's header check passes, or the first row
// that passes finds the format broken), while the real structures next to them,
// and real files cut anywhere by the end of their free run, are kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "carve/length_rules.h"
#include "carve/range_carving.h"
#include "carve/signature_table.h"
#include "carve_test_support.h"
#include "disk/byte_source.h"
#include "util/crc32.h"

namespace vtr {
namespace {

using Blob = std::vector<uint8_t>;

Blob text(std::string_view s) { return Blob(s.begin(), s.end()); }

Blob operator+(Blob a, const Blob& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Blob le(uint64_t value, size_t n) {
    Blob out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
    return out;
}

Blob be32(uint32_t value) { return Blob{uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)}; }

Blob repeat(uint8_t byte, size_t n) { return Blob(n, byte); }

constexpr uint64_t START = 4096;

struct Judged {
    bool refused = true;
    CarvedLength length;
};

// What the carving loop makes of `bytes` at a start with `limit` free bytes (0: all
// of them), the source ending with them: the first row whose magic is there and
// whose header check passes sizes the hit; NotFormat, or no such row, refuses it.
Judged judge(const Blob& bytes, uint64_t limit = 0) {
    Blob volume = test::noise(START, 77) + bytes;
    MemorySource source{ByteView(volume)};
    const uint64_t free = limit == 0 ? bytes.size() : limit;
    const ByteView head = ByteView(bytes).clamp(0, CARVE_LOOKAHEAD_BYTES);
    for (const SignatureRule& rule : signature_table()) {
        if (!head.equals_at(rule.header_offset, rule.magic)) continue;
        if (rule.validator && !rule.validator(head)) continue;
        HitReadStats stats;
        const CancelFlag cancel;
        HitReader reader(source, stats, cancel, START, head, free, 8);
        CarveCursors cursors;
        const CarvedLength length = estimate_carved_length(reader, rule, cursors);
        return {length.outcome == LengthOutcome::NotFormat, length};
    }
    return {};
}

// JPEG pieces: start, a JFIF segment, a frame of one component, a scan, its data, end.
const Blob SOI{0xFF, 0xD8};
const Blob APP0 = Blob{0xFF, 0xE0, 0x00, 0x10} + text(std::string_view("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
const Blob SOF0{0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x01, 0x00, 0x01, 0x01, 0x01, 0x11, 0x00};
const Blob SOF2{0xFF, 0xC2, 0x00, 0x0B, 0x08, 0x00, 0x01, 0x00, 0x01, 0x01, 0x01, 0x11, 0x00};
const Blob SOF55{0xFF, 0xF7, 0x00, 0x0B, 0x08, 0x00, 0x01, 0x00, 0x01, 0x01, 0x01, 0x11, 0x00};
const Blob DQT = Blob{0xFF, 0xDB, 0x00, 0x43, 0x00} + repeat(1, 64);
const Blob SOS{0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
const Blob SCAN_DATA = repeat(0x55, 300);
const Blob EOI{0xFF, 0xD9};

// An EXIF segment holding a whole thumbnail, frame and scan included.
Blob app1_with_thumbnail() {
    const Blob body = text(std::string_view("Exif\0\0", 6)) + SOI + SOF0 + SOS + SCAN_DATA + EOI;
    return Blob{0xFF, 0xE1, uint8_t((body.size() + 2) >> 8), uint8_t(body.size() + 2)} + body;
}

// An ID3 v2.3 tag of `size` bytes (syncsafe), its body zero padding.
Blob id3_tag(uint32_t size, bool body = true) {
    Blob tag = text("ID3") + Blob{3, 0, 0, uint8_t(size >> 21 & 0x7F), uint8_t(size >> 14 & 0x7F),
                                  uint8_t(size >> 7 & 0x7F), uint8_t(size & 0x7F)};
    return body ? tag + repeat(0, size) : tag;
}

// MPEG-1 Layer III frames of 128 kbit/s at 44.1 kHz: 417 bytes each.
Blob mpeg_frames(size_t n) {
    Blob out;
    for (size_t i = 0; i < n; ++i) out = out + Blob{0xFF, 0xFB, 0x90, 0x64} + repeat(0x55, 413);
    return out;
}

// A ZIP local header naming "a", its data, then whatever follows.
Blob zip_entry(uint16_t flags, uint32_t compressed, const Blob& data) {
    return text(std::string_view("PK\3\4\x14\0", 6)) + le(flags, 2) + le(0, 2) + le(0, 4) + le(0, 4) +
           le(compressed, 4) + le(compressed, 4) + le(1, 2) + le(0, 2) + text("a") + data;
}
const Blob ZIP_DIRECTORY = text(std::string_view("PK\1\2\x14\0\x14\0", 8)) + repeat(0, 40);

// RAR 4 blocks: CRC (low half of the CRC-32 of the header from its type on, over
// `summed` bytes of it; 0: all), type, flags, size, fields.
Blob rar4_block(uint8_t type, uint16_t flags, const Blob& fields, size_t summed = 0, int crc_change = 0) {
    const Blob rest = Blob{type} + le(flags, 2) + le(7 + fields.size(), 2) + fields;
    const size_t n = summed == 0 ? rest.size() : summed;
    const uint32_t crc = crc32(ByteView(rest.data(), n)) + static_cast<uint32_t>(crc_change);
    return le(crc & 0xFFFF, 2) + rest;
}
const Blob RAR4_MARKER = text(std::string_view("Rar!\x1A\x07\x00", 7));
Blob rar4_main(uint16_t flags) { return rar4_block(0x73, flags, le(0, 6)); }
Blob rar4_file_header(int crc_change = 0) {
    const Blob fields = le(5, 4) + le(5, 4) + Blob{3} + le(0x3610A686, 4) + le(0x5A8C6000, 4) + Blob{20, 0x30} +
                        le(1, 2) + le(0100644, 4) + text("a");
    return rar4_block(0x74, 0x8000, fields, 0, crc_change);
}

// RAR 5 headers: CRC-32 of the size and body, the size, then type and flags (7-bit
// groups, all below 128 here) and the fields.
Blob rar5_header(uint8_t type, uint8_t flags, const Blob& fields, int crc_change = 0) {
    const Blob body = Blob{type, flags} + fields;
    const Blob sized = Blob{uint8_t(body.size())} + body;
    return le(crc32(ByteView(sized)) + static_cast<uint32_t>(crc_change), 4) + sized;
}
// A RAR 5 main header with an extra area of `extra` bytes, its size in two 7-bit groups.
Blob rar5_long_main(size_t extra, int crc_change = 0) {
    Blob body = Blob{1, 0x01};
    body = body + Blob{uint8_t(0x80 | (extra & 0x7F)), uint8_t(extra >> 7)} + Blob{0} + repeat(0x41, extra);
    const Blob sized = Blob{uint8_t(0x80 | (body.size() & 0x7F)), uint8_t(body.size() >> 7)} + body;
    return le(crc32(ByteView(sized)) + static_cast<uint32_t>(crc_change), 4) + sized;
}
const Blob RAR5_SIGNATURE = text(std::string_view("Rar!\x1A\x07\x01\x00", 8));
const Blob RAR5_MAIN = rar5_header(1, 0, Blob{0});
// A file header (data flag 0x02 and a data size of 5), then its data.
const Blob RAR5_FILE = rar5_header(2, 0x02, Blob{5, 0x04, 5, 0x20} + le(0x3610A686, 4) + Blob{0, 1, 1} + text("a")) +
                       text("hello");

// A version 3 compound file: header, sector 0 the FAT, sector 1 the directory, one
// data sector. `fat0` is sector 0's own FAT entry, `directory` the first directory
// sector, `root_type` the first directory entry's type.
Blob compound_file(uint32_t fat0 = 0xFFFFFFFD, uint32_t directory = 1, uint8_t root_type = 5) {
    Blob header = text(std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) + repeat(0, 16) + le(0x3E, 2) +
                  le(3, 2) + le(0xFFFE, 2) + le(9, 2) + le(6, 2) + repeat(0, 6) + le(0, 4) + le(1, 4) +
                  le(directory, 4) + le(0, 4) + le(4096, 4) + le(0xFFFFFFFE, 4) + le(0, 4) + le(0xFFFFFFFE, 4) +
                  le(0, 4) + le(0, 4);
    for (int i = 0; i < 108; ++i) header = header + le(0xFFFFFFFF, 4);
    Blob fat = le(fat0, 4) + le(0xFFFFFFFE, 4) + le(0xFFFFFFFE, 4);
    for (int i = 3; i < 128; ++i) fat = fat + le(0xFFFFFFFF, 4);
    Blob root(128, 0);
    const std::u16string name = u"Root Entry";
    for (size_t i = 0; i < name.size(); ++i) root[2 * i] = static_cast<uint8_t>(name[i]);
    root[64] = 22;
    root[66] = root_type;
    Blob directory_sector = root + repeat(0, 384);
    return header + fat + directory_sector + repeat(0x42, 512);
}

// A 7z signature header: version 0.4, the start header's CRC over the next-header
// offset, size and CRC.
Blob sevenzip_start(int crc_change, uint64_t offset = 16, uint64_t size = 8) {
    const Blob fields = le(offset, 8) + le(size, 8) + le(0, 4);
    return text(std::string_view("7z\xBC\xAF\x27\x1C\x00\x04", 8)) +
           le(crc32(ByteView(fields)) + static_cast<uint32_t>(crc_change), 4) + fields + repeat(0x33, 24);
}

// A file type box of 24 bytes.
const Blob FTYP = be32(24) + text("ftypisom") + be32(0x200) + text("isomiso2");

const Blob NOT_A_RECORD = text("this is no record of any kind, only text");

// A document's start: header line, binary comment, a first object.
const Blob PDF_START = text("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n");
const Blob PDF_REST = text("2 0 obj\n<< /Type /Pages /Count 0 >>\nendobj\nxref\n0 3\n0000000000 65535 f \n"
                           "trailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n60\n%%EOF\n");

struct Case {
    const char* name;
    Blob bytes;
    bool refused;
    uint64_t limit = 0;   // free bytes at the start; 0: all the bytes given
    uint64_t length = 0;  // when kept, the length the rule must find (0: not checked)
};

std::vector<Case> cases() {
    const Blob photo = SOI + APP0 + SOF0 + SOS + SCAN_DATA + EOI;
    const Blob zip_tail = ZIP_DIRECTORY + repeat(0, 64);
    return {
        // JPEG: a scan needs the frame header before it.
        {"jpeg scan before any frame", SOI + APP0 + SOS + SCAN_DATA + EOI + NOT_A_RECORD, true},
        {"jpeg scan after a thumbnail's frame only", SOI + app1_with_thumbnail() + SOS + SCAN_DATA + EOI, true},
        {"jpeg frame then scan", photo + NOT_A_RECORD, false, 0, photo.size()},
        {"jpeg thumbnail, tables, progressive frame",
         SOI + app1_with_thumbnail() + DQT + SOF2 + SOS + SCAN_DATA + EOI + NOT_A_RECORD, false, 0,
         (SOI + app1_with_thumbnail() + DQT + SOF2 + SOS + SCAN_DATA + EOI).size()},
        {"jpeg-ls frame then scan", SOI + SOF55 + SOS + SCAN_DATA + EOI, false},
        // MP3 behind an ID3 tag: the tag must leave room for audio, and audio must follow.
        {"id3 tag past the free run", id3_tag(0x0FFFFFFF, false) + repeat(0, 4000), true},
        {"id3 tag then text", id3_tag(100) + NOT_A_RECORD, true},
        {"id3 tag then frames", id3_tag(100) + mpeg_frames(3) + NOT_A_RECORD, false, 0, 110 + 3 * 417},
        {"id3 tag then a lossless stream", id3_tag(100) + text("fLaC") + NOT_A_RECORD, false},
        {"id3 tag then zero padding", id3_tag(100) + repeat(0, 64) + mpeg_frames(3), false},
        {"id3 tag ending at the free run's end", id3_tag(100) + NOT_A_RECORD, false, 110},
        // ZIP: the first entry's stated data must fit the source and be followed by a record.
        {"zip entry past the source's end", zip_entry(0, 0xFFFFFFF0, NOT_A_RECORD), true},
        {"zip entry then text", zip_entry(0, 5, text("hello")) + NOT_A_RECORD, true},
        {"zip entry then the next entry", zip_entry(0, 5, text("hello")) + zip_entry(0, 0, {}) + zip_tail, false},
        {"zip entry then the directory", zip_entry(0, 5, text("hello")) + zip_tail, false},
        {"zip entry then a ZIP64 end locator", zip_entry(0, 5, text("hello")) + text("PK\x06\x07") + repeat(0, 16), true},
        {"zip entry with a data descriptor", zip_entry(8, 0, text("hello")) + NOT_A_RECORD, false},
        {"zip entry with ZIP64 sizes", zip_entry(0, 0xFFFFFFFF, text("hello")) + NOT_A_RECORD, false},
        {"zip entry running past the free run", zip_entry(0, 100000, repeat(0x11, 200000)), false, 1000},
        // RAR 4: the block after the archive header carries its CRC.
        {"rar4 text after the archive header", RAR4_MARKER + rar4_main(0) + NOT_A_RECORD, true},
        {"rar4 file header with a wrong CRC", RAR4_MARKER + rar4_main(0) + rar4_file_header(1) + text("hello"), true},
        {"rar4 file header", RAR4_MARKER + rar4_main(0) + rar4_file_header() + text("hello"), false},
        {"rar4 comment block summed over its fixed fields",
         RAR4_MARKER + rar4_main(0) + rar4_block(0x75, 0, Blob{9, 0, 20, 0x30, 0, 0} + text("a comment"), 11), false},
        {"rar4 encrypted headers", RAR4_MARKER + rar4_main(0x0080) + NOT_A_RECORD, false},
        {"rar4 next block past the free run", RAR4_MARKER + rar4_main(0) + NOT_A_RECORD, false, 7 + 13 + 6},
        // RAR 5: the header after the main header carries its CRC.
        {"rar5 text after the main header", RAR5_SIGNATURE + RAR5_MAIN + NOT_A_RECORD, true},
        {"rar5 file header with a wrong CRC",
         RAR5_SIGNATURE + RAR5_MAIN + rar5_header(2, 0, Blob{0, 5, 0x20, 0, 1, 1} + text("a"), 1), true},
        {"rar5 file header", RAR5_SIGNATURE + RAR5_MAIN + RAR5_FILE + NOT_A_RECORD, false},
        {"rar5 encrypted headers", RAR5_SIGNATURE + rar5_header(4, 0, Blob{0, 0, 15} + repeat(0x33, 16)) + NOT_A_RECORD,
         false},
        // Archive and main headers longer than the header check sums: the length rule
        // sums them (a start every few bytes claiming one cost that sum each, unbounded).
        {"rar4 long archive header", RAR4_MARKER + rar4_block(0x73, 0, le(0, 6) + repeat(0x41, 400)) +
                                         rar4_file_header() + text("hello"), false},
        {"rar4 long archive header with a wrong CRC",
         RAR4_MARKER + rar4_block(0x73, 0, le(0, 6) + repeat(0x41, 400), 0, 1) + rar4_file_header() + text("hello"),
         true},
        {"rar5 long main header", RAR5_SIGNATURE + rar5_long_main(600) + RAR5_FILE + NOT_A_RECORD, false},
        {"rar5 long main header with a wrong CRC", RAR5_SIGNATURE + rar5_long_main(600, 1) + RAR5_FILE + NOT_A_RECORD,
         true},
        // Compound files: the header's map must hold where it can be read.
        {"ole whole file", compound_file(), false},
        {"ole directory sector without the root", compound_file(0xFFFFFFFD, 1, 1), true},
        {"ole FAT sector not marked as one", compound_file(0xFFFFFFFF), true},
        {"ole directory at no sector", compound_file(0xFFFFFFFD, 0xFFFFFFFE), true},
        {"ole directory past the free run", compound_file(0xFFFFFFFD, 1, 1), false, 1024},
        {"ole FAT past the free run", compound_file(0xFFFFFFFF, 1, 1), false, 512},
        // 7z: the start header's CRC.
        {"7z start header CRC", sevenzip_start(0), false, 0, 56},
        {"7z start header CRC wrong", sevenzip_start(1), true},
        {"7z start header left unfinished", text(std::string_view("7z\xBC\xAF\x27\x1C\x00\x04", 8)) + repeat(0, 48), false},
        // MP4: a file type box alone is no movie.
        {"mp4 file type box then text", FTYP + NOT_A_RECORD, true},
        {"mp4 file type box then a movie box", FTYP + be32(16) + text("moov") + repeat(0, 8) + NOT_A_RECORD, false, 0, 40},
        {"mp4 file type box at the free run's end", FTYP + NOT_A_RECORD, false, 28},
        // PDF: the first sector holds a body of objects and tables.
        {"pdf text after the header line", text("%PDF-1.4\n") + NOT_A_RECORD, true},
        {"pdf text after the first object", PDF_START + NOT_A_RECORD, true},
        {"pdf objects then a table", PDF_START + PDF_REST + NOT_A_RECORD, false, 0, (PDF_START + PDF_REST).size()},
        {"pdf table first", text("%PDF-1.4\nxref\n0 1\n") + NOT_A_RECORD, false},
        {"pdf binary marker line without its %",
         text("%PDF-1.7\n\x80\xE3\xCF\xD3\n2 0 obj\n<< /Type /Catalog >>\nendobj\n") + PDF_REST + NOT_A_RECORD, false},
        {"pdf bare binary marker line, then text", text("%PDF-1.7\n\x80\xE3\xCF\xD3\n") + NOT_A_RECORD, true},
        {"pdf stream first, then binary", text("%PDF-1.5\n%\xD0\xD4\xC5\xD8\n3 0 obj\n<< /Length 9 >>\nstream\n") +
                                              Blob{1, 2, 3, 0xFF, 0xFE} + NOT_A_RECORD, false},
        {"pdf comment past the first sector", text("%PDF-1.4\n%") + repeat('c', 600) + NOT_A_RECORD, false},
        {"pdf text past the first sector", PDF_START + repeat(' ', 512) + NOT_A_RECORD, false},
        // PHP: a script is text.
        {"php tag then binary bytes", text("<?php ") + Blob{0x01, 0x9C, 0x02, 0x00, 0x17} + repeat(0x41, 300), true},
        {"php line then binary bytes", text("<?php echo 1;") + Blob{0x01, 0x00} + repeat(0x41, 300), true},
        {"php script", text("<?php\n") + repeat('a', 200) + text("\necho 1;\n") + repeat('b', 200), false},
        {"php short script then zero padding", text("<?php\necho 1;\n") + repeat(0, 300), false},
        {"php short script closed then zero padding", text("<?php echo 1; ?>") + repeat(0, 300), false},
        {"php short script without a line end, then zero padding", text("<?php echo 1;") + repeat(0, 300), false},
        {"php text, one zero byte, then more text", text("<?php echo 1;") + Blob{0} + repeat('a', 300), true},
        {"php archive stub then binary", text("<?php __HALT_COMPILER(); ?>\r\n") + Blob{0x37, 0, 0, 0, 1, 2, 3}, false},
    };
}

TEST(CarveStartRefusals, MalformedStartsAreRefusedAndRealOnesKept) {
    for (const Case& c : cases()) {
        const Judged judged = judge(c.bytes, c.limit);
        EXPECT_EQ(judged.refused, c.refused) << c.name;
        if (!c.refused && c.length != 0) {
            EXPECT_EQ(judged.length.outcome, LengthOutcome::Found) << c.name;
            EXPECT_EQ(judged.length.length, c.length) << c.name;
        }
    }
}

// Every real file is kept wherever the end of its free run cuts it past its first
// third (a photo cut before its first scan holds no image and was never kept), and
// when noise follows it.
TEST(CarveStartRefusals, RealFilesAreKeptWhereverTheirFreeRunEnds) {
    VTR_REQUIRE_FIXTURE(table, "carving-files.tsv");
    const std::string folder = table.substr(0, table.size() - 4);
    const auto entries = test::read_carve_table(table, false);
    ASSERT_GE(entries.size(), 20u);
    for (const auto& entry : entries) {
        const Blob body = test::read_whole_file(folder + "/" + entry.name) + test::noise(70000, entry.length);
        for (const uint64_t limit : {entry.length / 3, entry.length / 2, entry.length - 1, entry.length,
                                     entry.length + 5000}) {
            const Judged judged = judge(body, limit);
            EXPECT_FALSE(judged.refused) << entry.name << " cut at " << limit;
        }
    }
}

class Outlet final : public WorkerOutlet {
public:
    void progress(uint64_t, uint64_t) override {}
    void batch(std::vector<RecoverableFile>) override {}
};

// Free space full of one malformed start every 512 bytes, noise between, with one
// real file of the format planted at 1 MiB: only the real file is carved.
TEST(CarveStartRefusals, FloodsOfMalformedStartsGiveOnlyThePlantedFile) {
    constexpr uint64_t MIB = 1 << 20;
    constexpr uint64_t PLANTED = MIB;
    struct Flood {
        const char* name;
        Blob unit;  // repeated over the volume
        Blob real;
        size_t period = 512;
    };
    const Blob noise = test::noise(512, 5);
    Blob scan_noise = noise;  // entropy-coded bytes: no marker inside
    std::replace(scan_noise.begin(), scan_noise.end(), uint8_t{0xFF}, uint8_t{0xFE});
    auto with_noise = [](const Blob& head, const Blob& tail) {
        return head + Blob(tail.begin(), tail.begin() + static_cast<ptrdiff_t>(512 - head.size()));
    };
    const Blob jpeg_fill = SOI + APP0 + SOS + Blob{1, 2, 3};
    const Blob ole = compound_file();
    const Flood floods[] = {
        {"photo starts with a scan and no frame", with_noise(SOI + APP0 + SOS, scan_noise),
         SOI + APP0 + SOF0 + SOS + SCAN_DATA + EOI},
        {"photo starts with a scan, then fill bytes", jpeg_fill + repeat(0xFF, 65536 - jpeg_fill.size()),
         SOI + APP0 + SOF0 + SOS + SCAN_DATA + EOI, 65536},
        {"tags of the largest size", with_noise(id3_tag(0x0FFFFFFF, false), noise), id3_tag(100) + mpeg_frames(4)},
        {"compound file headers", Blob(ole.begin(), ole.begin() + 512), ole},
        {"archive entries of 4 GiB", with_noise(zip_entry(0, 0xFFFFFFF0, {}), noise),
         zip_entry(0, 5, text("hello")) + ZIP_DIRECTORY},
        {"archive entries followed by noise", with_noise(zip_entry(0, 0, {}), noise),
         zip_entry(0, 5, text("hello")) + ZIP_DIRECTORY},
        {"archive entries followed by ZIP64 end locators",
         with_noise(zip_entry(0, 0, {}) + text("PK\x06\x07") + le(0, 4) + le(0, 8) + le(1, 4) + text("PK\x05\x06") +
                        le(0, 4) + le(0xFFFF, 2) + le(0xFFFF, 2) + le(0xFFFFFFFF, 4) + le(0xFFFFFFFF, 4) + le(0, 2),
                    noise),
         zip_entry(0, 5, text("hello")) + ZIP_DIRECTORY},
        {"rar 4 archive headers", with_noise(RAR4_MARKER + rar4_main(0), noise),
         RAR4_MARKER + rar4_main(0) + rar4_file_header() + text("hello")},
        {"rar 5 main headers", with_noise(RAR5_SIGNATURE + RAR5_MAIN, noise), RAR5_SIGNATURE + RAR5_MAIN + RAR5_FILE},
        {"7z headers with a wrong start CRC", with_noise(sevenzip_start(1, 1ULL << 39, 1 << 20), noise), sevenzip_start(0)},
        {"file type boxes alone", with_noise(FTYP, noise), FTYP + be32(16) + text("moov") + repeat(0, 8)},
        {"document starts followed by noise", with_noise(PDF_START, noise), PDF_START + PDF_REST},
        {"script tags before binary bytes", with_noise(text("<?php ") + Blob{0x01}, noise),
         text("<?php\n") + repeat('a', 100) + text("\necho 1;\n")},
    };
    for (const Flood& f : floods) {
        SCOPED_TRACE(f.name);
        // Zeros after the flood, as free space holds: the last copies can be judged too.
        Blob volume(4 * MIB, 0);
        for (size_t i = 0; i < 3 * MIB; ++i) volume[i] = f.unit[i % f.unit.size()];
        // The real file replaces the units it covers, whole, so none is cut short.
        const size_t cleared = (f.real.size() + f.period - 1) / f.period * f.period;
        std::fill(volume.begin() + PLANTED, volume.begin() + PLANTED + cleared, uint8_t{0});
        std::copy(f.real.begin(), f.real.end(), volume.begin() + PLANTED);
        MemorySource source{ByteView(volume)};
        const AllocationBitmap bitmap = new_allocation_bitmap(volume.size() / 4096, 4096, 0, false);
        CarveSettings settings;
        settings.signature_range = volume.size();
        Outlet outlet;
        auto outcome = carve_ranges(CarveSourceView{source, volume.size(), {}}, {ByteRange{0, volume.size()}}, bitmap,
                                    settings, CancelFlag{}, outlet, 0);
        ASSERT_TRUE(outcome.has_value());
        ASSERT_EQ(outcome->hits.size(), 1u);
        EXPECT_EQ(outcome->hits[0].start, PLANTED);
    }
}

}  // namespace
}  // namespace vtr
