/*
 * Checks which kind, if any, detect_content_kind reports for given leading bytes. Real sample
 * files give it whole formats cut to a prefix, while short handwritten strings cover text, near
 * misses and sizes one byte or one control character either side of a limit. The handwritten
 * inputs go through kind_of, which turns text into the byte view the detector takes. An empty
 * optional means that no kind was recognised, which several cases expect.
 */
#include <gtest/gtest.h>

#include <string>

#include "carve/content_kind.h"
#include "carve_test_support.h"

namespace vtr {
namespace {

std::optional<ContentKind> kind_of(std::string_view text) {
    return detect_content_kind(ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// The first 32 KiB of each real file show the kind its format is.
TEST(ContentKind, RealFilesShowTheirKind) {
    VTR_REQUIRE_FIXTURE(table, "carving-files.tsv");
    // Dropping the four characters of ".tsv" leaves the folder of the same name beside the table,
    // where the samples are read from.
    const std::string folder = table.substr(0, table.size() - 4);
    const std::map<std::string, ContentKind> expected = {
        {"photo.jpg", ContentKind::Image},        {"big.png", ContentKind::Image},
        {"still.gif", ContentKind::Image},        {"old.gif", ContentKind::Image},
        {"image.bmp", ContentKind::Image},        {"image.webp", ContentKind::Image},
        {"short.mp4", ContentKind::Video},        {"clip.avi", ContentKind::Video},
        {"tone.mp3", ContentKind::Audio},         {"plain.pdf", ContentKind::Document},
        {"archive.zip", ContentKind::Archive},    {"archive.7z", ContentKind::Archive},
        {"records.sqlite", ContentKind::Document}, {"synthetic.doc", ContentKind::Document},
        {"synthetic.rar", ContentKind::Archive},  {"synthetic5.rar", ContentKind::Archive},
        {"script.php", ContentKind::Code},
    };
    for (const auto& [name, kind] : expected) {
        auto bytes = test::read_whole_file(folder + "/" + name);
        // The min matters for samples under 32 KiB: a plain resize would pad them with zero bytes
        // that the file does not have.
        bytes.resize(std::min<size_t>(bytes.size(), 32768));
        EXPECT_EQ(detect_content_kind(ByteView(bytes)), kind) << name;
    }
}

TEST(ContentKind, TextAndEdgeCases) {
    using K = std::optional<ContentKind>;
    struct Case {
        const char* name;
        // A string built from a bare literal stops at its first NUL, so cases with embedded NULs
        // pass an explicit length.
        std::string bytes;
        K kind;
    };
    // Eleven characters of two bytes each make the 22. The mark FF FE also begins with eleven set
    // bits, like an MPEG audio frame sync.
    const std::string utf16 = std::string("\xFF\xFE", 2) + std::string("h\0e\0l\0l\0o\0 \0w\0o\0r\0l\0d\0", 22);
    const Case cases[] = {
        {"empty", "", std::nullopt},
        {"blanks only", " \t\r\n\f", std::nullopt},
        {"UTF-8 prose", "Caf\xC3\xA9 au lait, na\xC3\xAFve r\xC3\xA9sum\xC3\xA9.\n", ContentKind::Document},
        {"UTF-16 text with its mark is not audio", utf16, std::nullopt},
        {"a CSV starting BM is not an image", "BMI,weight,height\n22.1,70,178\n", ContentKind::Document},
        {"blanks before a PDF", "  %PDF-1.7\n", ContentKind::Document},
        {"frame sync", "\xFF\xFB\x90\x00", ContentKind::Audio},
        {"shebang after line feeds", "\n\n#!/bin/sh\necho hi\n", ContentKind::Code},
        {"JSON", "{\"a\": 1}", ContentKind::Code},
        {"Import is not a keyword", "Import this\n", ContentKind::Document},
        {"ELF", "\x7F" "ELF\x02\x01", ContentKind::Executable},
        {"32-bit little-endian Mach-O falls to the text test", "\xCE\xFA\xED\xFE", ContentKind::Document},
        {"a NUL among the first bytes", std::string("abc\0def", 7), std::nullopt},
        {"Office document", std::string("PK\x03\x04", 4) + "....[Content_Types].xmlWORD/document.xml", ContentKind::Document},
        {"spreadsheet", std::string("PK\x03\x04", 4) + "....xl/workbook.xml", ContentKind::Spreadsheet},
    };
    for (const Case& c : cases) EXPECT_EQ(kind_of(c.bytes), c.kind) << c.name;
}

TEST(ContentKind, ControlBytesAndWindowEdges) {
    std::string text(4096, 'a');
    // Control bytes land at 0, 40, up to 3200: 81 of 4,096 is 1.98%, still text. The one added at
    // 3240 makes 82, or 2.002%, and the kind is lost.
    for (int i = 0; i < 81; ++i) text[i * 40] = '\x01';
    EXPECT_EQ(kind_of(text), ContentKind::Document);
    text[81 * 40] = '\x01';
    EXPECT_EQ(kind_of(text), std::nullopt);
    // A tar header needs its whole 263 bytes.
    std::string tar(262, 'x');
    tar.replace(257, 5, "ustar");
    tar[0] = '\x01';
    tar[1] = '\x02';
    tar[2] = '\x03';
    tar[3] = '\x04';
    tar[4] = '\x05';
    tar[5] = '\x06';
    EXPECT_NE(kind_of(tar), ContentKind::Archive);
    // Now 263 bytes long, so the six-byte magic fits exactly at 257 to 262.
    tar.push_back('\0');
    tar[262] = '\0';
    tar.replace(257, 6, std::string("ustar\0", 6));
    EXPECT_EQ(kind_of(tar), ContentKind::Archive);
    // Source code whose 4,096th byte splits a character is not code.
    std::string code = "import os\n" + std::string(4085, 'x') + "\xC3\xA9";
    // Ten bytes plus 4,085 put C3 at byte 4,096 and A9 just after it; any other length would move
    // the split.
    ASSERT_EQ(code.size(), 4097u);
    EXPECT_NE(kind_of(code), ContentKind::Code);
}

}  // namespace
}  // namespace vtr
