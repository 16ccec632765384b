#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "carve/length_rules.h"
#include "carve/signature_table.h"
#include "carve_test_support.h"
#include "disk/byte_source.h"
#include "util/crc32.h"

namespace vtr {
namespace {

using test::noise;

const SignatureRule* rule_for(ByteView bytes) {
    for (const SignatureRule& rule : signature_table()) {
        if (!bytes.equals_at(rule.header_offset, rule.magic)) continue;
        if (rule.validator && !rule.validator(bytes.clamp(0, CARVE_LOOKAHEAD_BYTES))) continue;
        return &rule;
    }
    return nullptr;
}

struct Sized {
    CarvedLength length;
    uint64_t bytes_read = 0;
};

// The rule of the first matching row over `bytes` placed at a volume offset, with
// `limit` free bytes and no buffered head (every byte comes through the source).
Sized size_of(const std::vector<uint8_t>& volume, uint64_t start, uint64_t limit, const SignatureRule& rule) {
    MemorySource source{ByteView(volume)};
    HitReadStats stats;
    const CancelFlag cancel;
    HitReader reader(source, stats, cancel, start, {}, limit, 8);
    CarveCursors cursors;
    const CarvedLength length = estimate_carved_length(reader, rule, cursors);
    return {length, stats.bytes_read};
}

// Every real file, followed by noise, is sized to exactly its own length, whatever
// the format's inner repeats of its footer (thumbnails, updates, nested archives).
TEST(CarveLengthRules, RealFilesAreSizedToTheirOwnLength) {
    VTR_REQUIRE_FIXTURE(table, "carving-files.tsv");
    const std::string folder = table.substr(0, table.size() - 4);
    const auto entries = test::read_carve_table(table, false);
    ASSERT_GE(entries.size(), 20u);
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.name);
        std::vector<uint8_t> volume(4096, 0);
        const auto body = test::read_whole_file(folder + "/" + entry.name);
        ASSERT_EQ(body.size(), entry.length);
        volume.insert(volume.end(), body.begin(), body.end());
        const auto tail = noise(300000, entry.length);
        volume.insert(volume.end(), tail.begin(), tail.end());
        const SignatureRule* rule = rule_for(ByteView(body));
        ASSERT_NE(rule, nullptr);
        const Sized sized = size_of(volume, 4096, volume.size() - 4096, *rule);
        if (entry.outcome == "exact") {
            EXPECT_EQ(sized.length.outcome, LengthOutcome::Found);
            EXPECT_EQ(sized.length.length, entry.length);
            // A rule reads the file about once, not once per inner marker.
            EXPECT_LE(sized.bytes_read, 2 * entry.length + 600000);
        } else {
            EXPECT_EQ(sized.length.outcome, LengthOutcome::Unknown);
        }
    }
}

// A walk that runs into the end of the free run cuts the file there and says so;
// the first footer inside is not taken instead.
TEST(CarveLengthRules, StructureRunningPastTheFreeRunIsTruncated) {
    VTR_REQUIRE_FIXTURE(table, "carving-files.tsv");
    const std::string folder = table.substr(0, table.size() - 4);
    for (const char* name : {"anim.gif", "photo.jpg", "big.png", "tone.mp3"}) {
        SCOPED_TRACE(name);
        const auto body = test::read_whole_file(folder + "/" + name);
        const SignatureRule* rule = rule_for(ByteView(body));
        ASSERT_NE(rule, nullptr);
        const uint64_t limit = body.size() / 2;
        const Sized sized = size_of(body, 0, limit, *rule);
        EXPECT_EQ(sized.length.outcome, LengthOutcome::Truncated);
        EXPECT_EQ(sized.length.length, limit);
    }
}

std::vector<uint8_t> bytes_of(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

void put_le32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_be32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

TEST(CarveValidators, HeaderChecksAcceptOnlyPlausibleFields) {
    std::vector<uint8_t> bmp(64, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    put_le32(bmp, 14, 40);
    struct Case {
        const char* name;
        uint32_t size;
        bool ok;
    };
    for (const Case c : {Case{"below header", 53, false}, Case{"header only", 54, true},
                         Case{"1 GiB", 1u << 30, true}, Case{"past 1 GiB", (1u << 30) + 1, false}}) {
        put_le32(bmp, 2, c.size);
        EXPECT_EQ(validate_bmp_header(ByteView(bmp)), c.ok) << c.name;
    }
    std::vector<uint8_t> id3 = bytes_of(std::string("ID3\x03\x00\x00\x00\x00\x02\x01", 10));
    EXPECT_TRUE(validate_id3_header(ByteView(id3)));
    for (uint8_t major : {0, 1, 5, 0xFF}) {
        id3[3] = major;
        EXPECT_FALSE(validate_id3_header(ByteView(id3))) << int(major);
    }
    std::vector<uint8_t> sqlite = bytes_of(std::string("SQLite format 3\0", 16));
    sqlite.resize(100, 0);
    for (const auto& [high, low, ok] : {std::tuple{0, 1, true}, std::tuple{2, 0, true}, std::tuple{1, 0, false},
                                        std::tuple{0x80, 0, true}, std::tuple{0xC0, 0, false}}) {
        sqlite[16] = static_cast<uint8_t>(high);
        sqlite[17] = static_cast<uint8_t>(low);
        EXPECT_EQ(validate_sqlite_header(ByteView(sqlite)), ok) << high << "," << low;
    }
}

// The checks that turn away a magic whose first fields no writer produces (free
// space full of one magic is made of such starts), and let real starts through.
TEST(CarveValidators, FirstFieldsAfterTheMagicMustBePlausible) {
    auto padded = [](std::string text) {
        text.resize(64, '\0');
        return bytes_of(text);
    };
    struct Case {
        const char* name;
        HeaderValidator check;
        std::string bytes;
        bool ok;
    };
    const std::string zip_head("PK\x03\x04", 4);
    const std::string png_head("\x89PNG\r\n\x1A\n", 8);
    const Case cases[] = {
        {"zip deflate 2.0", validate_zip_local_header, zip_head + std::string("\x14\x00\x00\x00\x08\x00", 6), true},
        {"zip version 6.3, AES", validate_zip_local_header, zip_head + std::string("\x3F\x03\x01\x00\x63\x00", 6), true},
        {"zip version 6.4", validate_zip_local_header, zip_head + std::string("\x40\x00\x00\x00\x08\x00", 6), false},
        {"zip method 100", validate_zip_local_header, zip_head + std::string("\x14\x00\x00\x00\x64\x00", 6), false},
        {"zip magic again", validate_zip_local_header, zip_head + zip_head + zip_head, false},
        {"png IHDR", validate_png_header, png_head + std::string("\x00\x00\x00\x0DIHDR", 8), true},
        {"png CgBI first", validate_png_header, png_head + std::string("\x00\x00\x00\x04" "CgBI", 8), true},
        {"png length 2^31", validate_png_header, png_head + std::string("\x80\x00\x00\x0DIHDR", 8), false},
        {"png type not letters", validate_png_header, png_head + std::string("\x00\x00\x00\x0DIH1R", 8), false},
        {"pdf 1.7", validate_pdf_header, "%PDF-1.7\n", true},
        {"pdf magic again", validate_pdf_header, "%PDF-%PDF-", false},
        {"php newline", validate_php_open_tag, "<?php\necho 1;", true},
        {"php tab", validate_php_open_tag, "<?php\techo 1;", true},
        {"php magic again", validate_php_open_tag, "<?php<?php", false},
        {"gif image first", validate_gif_screen, std::string("GIF89a\x10\x00\x10\x00\x00\x00\x00\x2C", 14), true},
        {"gif table then extension",
         validate_gif_screen, std::string("GIF89a\x10\x00\x10\x00\x80\x00\x00", 13) + std::string(6, '\x11') + "\x21", true},
        {"gif trailer first", validate_gif_screen, std::string("GIF87a\x01\x00\x01\x00\x00\x00\x00\x3B", 14), true},
        {"gif magic again", validate_gif_screen, "GIF87aGIF87aGIF87a", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.check(ByteView(padded(c.bytes))), c.ok) << c.name;
    // Too few bytes to judge are no start.
    EXPECT_FALSE(validate_zip_local_header(ByteView(bytes_of(zip_head + std::string("\x14\x00\x00\x00\x08\x00", 6)))));
}

// RAR 4: marker, then the archive header (CRC u16, type, flags u16, size u16, six
// reserved bytes and any appended fields) whose CRC is the low half of a CRC-32.
std::vector<uint8_t> rar4_start(uint8_t type, uint16_t size, size_t summed, int crc_change = 0) {
    std::vector<uint8_t> b = bytes_of(std::string("Rar!\x1A\x07\x00", 7));
    b.resize(7 + std::max<size_t>(size, 13) + 32, 0);
    b[9] = type;
    b[12] = static_cast<uint8_t>(size);
    b[13] = static_cast<uint8_t>(size >> 8);
    for (size_t i = 20; i < 7u + size; ++i) b[i] = static_cast<uint8_t>(i * 37);  // appended fields
    const uint32_t crc = crc32(ByteView(b.data() + 9, summed)) + static_cast<uint32_t>(crc_change);
    b[7] = static_cast<uint8_t>(crc);
    b[8] = static_cast<uint8_t>(crc >> 8);
    return b;
}

// RAR 5: signature, CRC-32 u32 of the header from its size on, the size and the
// fields as given (size and type already encoded as 7-bit groups).
std::vector<uint8_t> rar5_start(const std::string& sized_header, int crc_change = 0) {
    std::vector<uint8_t> b = bytes_of(std::string("Rar!\x1A\x07\x01\x00", 8));
    const uint32_t crc = crc32(ByteView(reinterpret_cast<const uint8_t*>(sized_header.data()), sized_header.size())) +
                         static_cast<uint32_t>(crc_change);
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    b.insert(b.end(), sized_header.begin(), sized_header.end());
    b.resize(b.size() + 40, 0x5A);
    return b;
}

// A compound file's header fields: major version, byte order, sector shifts.
std::vector<uint8_t> ole_start(uint16_t major, uint16_t order, uint16_t shift, uint16_t mini_shift) {
    std::vector<uint8_t> b = bytes_of(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
    b.resize(512, 0);
    const uint16_t fields[] = {0x3E, major, order, shift, mini_shift};
    for (size_t i = 0; i < 5; ++i) {
        b[24 + 2 * i] = static_cast<uint8_t>(fields[i]);
        b[25 + 2 * i] = static_cast<uint8_t>(fields[i] >> 8);
    }
    return b;
}

// RAR and OLE starts: what writers put after the magic passes, near misses do not.
// Each is also cut one byte short of what its check needs.
TEST(CarveValidators, RarAndCompoundFileHeaders) {
    struct Case {
        const char* name;
        HeaderValidator check;
        std::vector<uint8_t> bytes;
        bool ok;
        size_t needs;  // bytes the check reads (0: not cut)
    };
    const std::string main_header("\x03\x01\x00\x00", 4);             // size 3: type 1, flags 0, archive flags 0
    const std::string locked_volume("\x04\x01\x00\x12\x05", 5);       // archive flags: volume number, locked; volume 5
    const std::string encryption = std::string("\x15\x04\x00\x00\x00\x0F", 6) + std::string(16, '\x33');  // type 4, salt
    const std::string long_size("\x83\x00\x01\x00\x00", 5);           // size 3 in two bytes
    // Size 300: type 1, flags 1 (extra area), extra size 295, archive flags 0, extra.
    const std::string long_header = std::string("\xAC\x02\x01\x01\xA7\x02\x00", 7) + std::string(295, 'A');
    const Case cases[] = {
        {"rar4 archive header", validate_rar4_header, rar4_start(0x73, 13, 11), true, 20},
        {"rar4 with encryption version, whole header summed", validate_rar4_header, rar4_start(0x73, 14, 12), true, 21},
        {"rar4 longer header, fixed fields summed", validate_rar4_header, rar4_start(0x73, 40, 11), true, 20},
        {"rar4 wrong CRC", validate_rar4_header, rar4_start(0x73, 13, 11, 1), false, 0},
        {"rar4 long header, its sum left to the length rule", validate_rar4_header, rar4_start(0x73, 300, 298, 1), true,
         7 + 300},
        {"rar4 file header first", validate_rar4_header, rar4_start(0x74, 13, 11), false, 0},
        {"rar4 header size 12", validate_rar4_header, rar4_start(0x73, 12, 11), false, 0},
        {"rar4 magic again", validate_rar4_header, bytes_of(std::string("Rar!\x1A\x07\x00Rar!\x1A\x07\x00Rar!\x1A\x07\x00", 21)), false, 0},
        {"rar5 main header", validate_rar5_header, rar5_start(main_header), true, 16},
        {"rar5 locked volume 5", validate_rar5_header, rar5_start(locked_volume), true, 17},
        {"rar5 encrypted headers", validate_rar5_header, rar5_start(encryption), true, 34},
        {"rar5 size in two bytes", validate_rar5_header, rar5_start(long_size), true, 17},
        {"rar5 wrong CRC", validate_rar5_header, rar5_start(main_header, 1), false, 0},
        {"rar5 long header, its sum left to the length rule", validate_rar5_header, rar5_start(long_header, 1), true,
         12 + long_header.size()},
        {"rar5 file header first", validate_rar5_header, rar5_start(std::string("\x03\x02\x00\x00", 4)), false, 0},
        {"rar5 size 0", validate_rar5_header, rar5_start(std::string("\x00", 1)), false, 0},
        {"rar5 size in four bytes", validate_rar5_header, rar5_start(std::string("\x83\x80\x80\x00\x01\x00\x00", 7)), false, 0},
        {"rar5 magic again", validate_rar5_header, bytes_of(std::string("Rar!\x1A\x07\x01\x00Rar!\x1A\x07\x01\x00Rar!\x1A\x07\x01\x00", 24)), false, 0},
        {"ole version 3", validate_ole_header, ole_start(3, 0xFFFE, 9, 6), true, 34},
        {"ole version 4", validate_ole_header, ole_start(4, 0xFFFE, 12, 6), true, 34},
        {"ole version 3, 4 KiB sectors", validate_ole_header, ole_start(3, 0xFFFE, 12, 6), false, 0},
        {"ole version 4, 512-byte sectors", validate_ole_header, ole_start(4, 0xFFFE, 9, 6), false, 0},
        {"ole version 5", validate_ole_header, ole_start(5, 0xFFFE, 12, 6), false, 0},
        {"ole byte order swapped", validate_ole_header, ole_start(3, 0xFEFF, 9, 6), false, 0},
        {"ole mini sectors of 128 bytes", validate_ole_header, ole_start(3, 0xFFFE, 9, 7), false, 0},
        {"ole magic again", validate_ole_header, ole_start(0xE011, 0xB1A1, 0xE11A, 0xCFD0), false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.check(ByteView(c.bytes)), c.ok) << c.name;
        if (c.needs > 0) {
            EXPECT_TRUE(c.check(ByteView(c.bytes.data(), c.needs))) << c.name;
            EXPECT_FALSE(c.check(ByteView(c.bytes.data(), c.needs - 1))) << c.name << " cut short";
        }
    }
}

TEST(CarveLengthRules, HeaderFieldsAreBoundedNumbers) {
    const auto& table = signature_table();
    auto rule = [&](std::string_view ext) -> const SignatureRule& {
        return *std::find_if(table.begin(), table.end(), [&](const auto& r) { return r.extension == ext; });
    };
    // 7z: next-header offset + size + 32 up to 2^40 is a length; beyond it, none.
    std::vector<uint8_t> sz(64, 0);
    std::memcpy(sz.data(), "7z\xBC\xAF\x27\x1C", 6);
    sz[12 + 5] = 0x01;  // offset 2^40 - 32 - 1 below
    const uint64_t offset = (1ULL << 40) - 32;
    for (int i = 0; i < 8; ++i) sz[12 + i] = static_cast<uint8_t>(offset >> (8 * i));
    sz[20] = 0;
    EXPECT_EQ(size_of(sz, 0, 64, rule("7z")).length.length, 1ULL << 40);
    sz[20] = 1;
    EXPECT_EQ(size_of(sz, 0, 64, rule("7z")).length.outcome, LengthOutcome::Unknown);
    // SQLite: page size 1 stands for 65,536.
    std::vector<uint8_t> sqlite = bytes_of(std::string("SQLite format 3\0", 16));
    sqlite.resize(100, 0);
    sqlite[17] = 1;
    put_be32(sqlite, 28, 3);
    EXPECT_EQ(size_of(sqlite, 0, 100, rule("sqlite")).length.length, 3u * 65536);
    // MP4: a moov of size 0 runs to the end of the free run; an unknown type ends the walk.
    std::vector<uint8_t> mp4(200, 0);
    put_be32(mp4, 0, 24);
    std::memcpy(mp4.data() + 4, "ftypisom", 8);
    put_be32(mp4, 24, 0);
    std::memcpy(mp4.data() + 28, "moov", 4);
    EXPECT_EQ(size_of(mp4, 0, 200, rule("mp4")).length.length, 200u);
    put_be32(mp4, 24, 16);
    put_be32(mp4, 40, 16);
    std::memcpy(mp4.data() + 44, "abcd", 4);
    EXPECT_EQ(size_of(mp4, 0, 200, rule("mp4")).length.length, 40u);
    // A second ftyp begins the next file.
    std::memcpy(mp4.data() + 44, "ftyp", 4);
    EXPECT_EQ(size_of(mp4, 0, 200, rule("mp4")).length.length, 40u);
}

// An ID3 tag with no frame after it says nothing of the audio's length where zero
// padding follows it; bytes that begin no audio stream make it no MP3 at all.
TEST(CarveLengthRules, TagWithoutFramesGetsTheDefault) {
    std::vector<uint8_t> id3 = bytes_of(std::string("ID3\x03\x00\x00\x00\x00\x02\x01", 10));
    id3.resize(600, 0x00);
    const auto& rule = signature_table()[14];
    ASSERT_EQ(rule.extension, "mp3");
    EXPECT_EQ(size_of(id3, 0, 600, rule).length.outcome, LengthOutcome::Unknown);
    std::fill(id3.begin() + 10 + 257, id3.end(), 0x55);
    EXPECT_EQ(size_of(id3, 0, 600, rule).length.outcome, LengthOutcome::NotFormat);
}

// Two videos back to back: the first ends where the second's ftyp begins.
TEST(CarveLengthRules, ContiguousVideosSplitAtTheSecondFtyp) {
    VTR_REQUIRE_FIXTURE(table, "carving-files.tsv");
    const std::string folder = table.substr(0, table.size() - 4);
    auto first = test::read_whole_file(folder + "/short.mp4");
    const auto second = test::read_whole_file(folder + "/longer.mp4");
    const uint64_t first_len = first.size();
    first.insert(first.end(), second.begin(), second.end());
    const SignatureRule* rule = rule_for(ByteView(first));
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(size_of(first, 0, first.size(), *rule).length.length, first_len);
}

// An archive whose end record defers its directory's size and offset to a ZIP64
// record is sized by that record, with or without extensible data before its
// locator; a locator naming no such record sizes nothing.
TEST(CarveLengthRules, Zip64EndRecordsSizeTheirArchive) {
    // Little-endian fields, each (value, width in bytes).
    auto fields = [](std::vector<uint8_t>& out, std::initializer_list<std::pair<uint64_t, size_t>> list) {
        for (const auto& [value, n] : list)
            for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    auto text = [](std::vector<uint8_t>& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); };
    auto archive = [&](size_t extensible, bool locator_right) {
        std::vector<uint8_t> a;
        // Local header: version, flags, method, time and date, CRC, sizes, name length, extra length.
        text(a, std::string_view("PK\x03\x04\x14\x00\x00\x00\x00\x00", 10));
        fields(a, {{0, 4}, {0x3610A686, 4}, {5, 4}, {5, 4}, {1, 2}, {0, 2}});
        text(a, "ahello");
        const uint64_t directory = a.size();
        // Directory entry: as above, then comment length, disk, attributes and the local header's offset.
        text(a, std::string_view("PK\x01\x02\x14\x00\x14\x00\x00\x00\x00\x00", 12));
        fields(a, {{0, 4}, {0x3610A686, 4}, {5, 4}, {5, 4}, {1, 2}, {0, 2}, {0, 2}, {0, 2}, {0, 2}, {0, 4}, {0, 4}});
        text(a, "a");
        const uint64_t end64 = a.size();
        // ZIP64 end record: its size after this field, versions, disks, entries, directory size and offset.
        text(a, std::string_view("PK\x06\x06", 4));
        fields(a, {{44 + extensible, 8}, {45, 2}, {45, 2}, {0, 4}, {0, 4}, {1, 8}, {1, 8}, {end64 - directory, 8},
                   {directory, 8}});
        a.resize(a.size() + extensible, 0x11);
        // Locator: disk, the ZIP64 end record's offset, disks.
        text(a, std::string_view("PK\x06\x07", 4));
        fields(a, {{0, 4}, {locator_right ? end64 : end64 + 4, 8}, {1, 4}});
        // End record deferring to the ZIP64 one.
        text(a, std::string_view("PK\x05\x06", 4));
        fields(a, {{0, 4}, {0xFFFF, 2}, {0xFFFF, 2}, {0xFFFFFFFF, 4}, {0xFFFFFFFF, 4}, {0, 2}});
        return a;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> archive;
        bool sized;
    };
    const Case cases[] = {{"plain ZIP64 record", archive(0, true), true},
                          {"extensible data", archive(40, true), true},
                          {"locator naming no record", archive(0, false), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> volume = noise(4096, 5);
        volume.insert(volume.end(), c.archive.begin(), c.archive.end());
        const auto tail = noise(100000, 6);
        volume.insert(volume.end(), tail.begin(), tail.end());
        const SignatureRule* rule = rule_for(ByteView(c.archive));
        ASSERT_NE(rule, nullptr);
        const Sized sized = size_of(volume, 4096, volume.size() - 4096, *rule);
        if (c.sized) {
            EXPECT_EQ(sized.length.outcome, LengthOutcome::Found);
            EXPECT_EQ(sized.length.length, c.archive.size());
        } else {
            EXPECT_EQ(sized.length.outcome, LengthOutcome::Unknown);
        }
    }
}

// A JPEG walk that never reaches a scan is no JPEG at all.
TEST(CarveLengthRules, BareJpegMagicIsNotAFile) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 4000; ++i) bytes.insert(bytes.end(), {0xFF, 0xD8, 0xFF});
    const Sized sized = size_of(bytes, 0, bytes.size(), signature_table()[0]);
    EXPECT_EQ(sized.length.outcome, LengthOutcome::NotFormat);
}

// The JPEG header check turns away only starts the marker walk calls no JPEG,
// whatever the free run: bytes after FF D8 FF drawn from the markers that matter
// (fill, SOI, EOI, stuffing, a segment, a scan), every free limit from 3 to 12.
TEST(CarveValidators, JpegStartCheckAgreesWithTheWalk) {
    const SignatureRule& jpeg = signature_table()[0];
    ASSERT_EQ(jpeg.format, CarveFormat::Jpeg);
    const uint8_t alphabet[] = {0xFF, 0xD8, 0xD9, 0x00, 0xE0, 0xDA, 0x01, 0x02, 0xD0};
    std::mt19937 random(3);
    size_t rejected = 0;
    for (int trial = 0; trial < 4000; ++trial) {
        std::vector<uint8_t> bytes{0xFF, 0xD8, 0xFF};
        for (int i = 0; i < 9; ++i) bytes.push_back(alphabet[random() % sizeof alphabet]);
        for (size_t shown = 3; shown <= bytes.size(); ++shown) {
            if (validate_jpeg_start(ByteView(bytes.data(), shown))) continue;
            ++rejected;
            for (uint64_t limit = 3; limit <= bytes.size(); ++limit)
                EXPECT_EQ(size_of(bytes, 0, limit, jpeg).length.outcome, LengthOutcome::NotFormat)
                    << "trial " << trial << " limit " << limit;
        }
    }
    EXPECT_GT(rejected, 1000u);
    // A real start passes.
    EXPECT_TRUE(validate_jpeg_start(ByteView(std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10})));
}

}  // namespace
}  // namespace vtr
