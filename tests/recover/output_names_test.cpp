/*
 * Checks how the name of a recovered file is made fit for the output folder, and how the bytes
 * written are judged afterwards. The naming tests go from plain string work (cleaning, numbering,
 * cutting to length) to build_output_name, which creates the file in an open folder and moves on
 * to the next number while a name is taken. The statistics tests feed bytes to OutputByteStats and
 * put the same counts to the functions that warn about an output or call it degenerate.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "recover/output_name.h"
#include "recover/output_stats.h"
#include "recover_test_support.h"
#include "util/text.h"

using namespace vtr;
using vtr::test::ScratchDir;

// Dots and spaces go only from the ends, so "report_.txt" keeps its dot while "  .config." becomes
// "config". A name with nothing left gets "recovered.bin", and an invalid UTF-8 byte becomes
// U+FFFD instead of being dropped.
TEST(OutputName, SanitisesTrimsAndFallsBack) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"report?.txt", "report_.txt"},
        {"a:b|c", "a_b_c"},
        {"tab\there", "tab_here"},
        {"x\xC2\x85y", "x_y"},            // U+0085 (C1 control)
        {"x\xC2\xA0y", "x\xC2\xA0y"},     // U+00A0 stays
        {"del\x7F", "del_"},
        {"a/b\\c", "a_b_c"},
        {"  .config.", "config"},
        {"...", "recovered.bin"},
        {"", "recovered.bin"},
        {"   ", "recovered.bin"},
        {"..", "recovered.bin"},
        {"bad\xFFutf8", "bad\xEF\xBF\xBDutf8"},
    };
    for (const auto& c : cases) EXPECT_EQ(base_output_name(c.in), c.out) << c.in;
}

// The number goes before the last dot, and attempt 0 is the name unchanged. The fallback drops the
// extension and joins its number with an underscore.
TEST(OutputName, NumberedChoicesKeepTheExtension) {
    EXPECT_EQ(output_name_choice("photo.jpg", 0), "photo.jpg");
    EXPECT_EQ(output_name_choice("photo.jpg", 2), "photo (2).jpg");
    EXPECT_EQ(output_name_choice("archive.tar.gz", 1), "archive.tar (1).gz");
    EXPECT_EQ(output_name_choice("README", 1), "README (1)");
    EXPECT_EQ(output_name_fallback("photo.jpg", 1733790000123), "photo_1733790000123");
}

TEST(OutputName, OverlongNamesAreCutAtAUtf8BoundaryKeepingTheExtension) {
    std::string stem;
    for (int i = 0; i < 200; ++i) stem += "\xC3\xA9";  // 400 bytes of two-byte characters
    // The endings take 5, 9 and 12 bytes (".jpeg", " (1).jpeg", " (9999).jpeg"). Whether the limit
    // is odd or even, at least one attempt leaves an odd number of bytes for the two-byte
    // characters, where a plain byte cut would split one.
    for (unsigned attempt : {0u, 1u, 9999u}) {
        const std::string name = output_name_choice(stem + ".jpeg", attempt);
        EXPECT_LE(name.size(), MAX_NAME_BYTES);
        EXPECT_TRUE(name.ends_with(".jpeg")) << name;
        EXPECT_TRUE(is_valid_utf8(name)) << name;
        if (attempt == 9999) {
            EXPECT_TRUE(name.ends_with(" (9999).jpeg"));
        }
    }
    // An "extension" that is itself longer than a name can be is cut as a whole.
    const std::string long_ext = "a." + std::string(300, 'x');
    // These 302 bytes are ASCII, so the cut can use the limit to its last byte, the number
    // included.
    EXPECT_EQ(output_name_choice(long_ext, 3).size(), MAX_NAME_BYTES);
    EXPECT_TRUE(output_name_choice(long_ext, 3).ends_with(" (3)"));
    // Three bytes would split the second character, so the cut steps back to two.
    EXPECT_EQ(cut_at_utf8_boundary("\xC3\xA9\xC3\xA9", 3), "\xC3\xA9");
}

TEST(OutputName, CreatesExclusivelyAndSkipsWhatExists) {
    ScratchDir dir;
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    vtr::test::write_bytes(dir / "photo.jpg", {1, 2, 3});
    std::filesystem::create_directory(dir / "README");                           // a folder takes the name too
    std::filesystem::create_symlink(dir / "nowhere", dir / "photo (1).jpg");    // a dangling link is never followed
    std::filesystem::create_symlink("/etc/passwd", dir / "notes.txt");

    // The file holds "photo.jpg" and the dangling link holds "photo (1).jpg", so attempt 2 is the
    // first free name.
    auto a = build_output_name(folder, "photo.jpg");
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->name, "photo (2).jpg");
    auto b = build_output_name(folder, "README");
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->name, "README (1)");
    auto c = build_output_name(folder, "notes.txt");
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->name, "notes (1).txt");
    // exists() follows links: had the output been created through "photo (1).jpg", the link's
    // target would be there now.
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
    EXPECT_EQ(vtr::test::read_bytes(dir / "photo.jpg"), (std::vector<uint8_t>{1, 2, 3}));
    ::close(folder);
}

namespace {
// Feeds the bytes in pieces, so 4096 bytes arrive as four updates of 1000 and one of 96 and the
// counts must carry over between them. Empty input makes no update.
OutputByteStats stats_of(const std::vector<uint8_t>& bytes, size_t chunk = 1000) {
    OutputByteStats s;
    for (size_t i = 0; i < bytes.size(); i += chunk)
        s.update(ByteView(bytes.data() + i, std::min(chunk, bytes.size() - i)));
    return s;
}
}  // namespace

TEST(OutputStats, WarningsAndDegenerateOutput) {
    const std::string all_zero = "recovered output is all zero bytes; source data was likely cleared or overwritten";
    const std::string all_ff = "recovered output is all 0xff bytes; source data was likely cleared or overwritten";
    const std::string single = "recovered output is a single repeated byte; source data was likely cleared or overwritten";
    const std::string mostly =
        "recovered output is mostly zero bytes; source data may be sparse, cleared, or partially overwritten";
    std::vector<uint8_t> mostly_zero(4096, 0);
    // 204 sevens at indices 0 to 609 leave 3892 zeros, 95.02 % of 4096 and just enough for the
    // warning.
    for (size_t i = 0; i < 4096 - 3892; ++i) mostly_zero[i * 3] = 7;
    // Nearly all zeros, but one byte short of the 4096 at which the share of zeros is warned
    // about.
    std::vector<uint8_t> almost_95(4095, 0);
    almost_95[100] = 1;
    std::vector<uint8_t> just_under(4096, 0);  // 94.9 % zeros: 3887 of 4096
    for (size_t i = 0; i < 4096 - 3887; ++i) just_under[i * 2] = 9;

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string warning;
        bool degenerate;
    } cases[] = {
        {"empty", {}, "", false},
        {"one zero byte", {0}, all_zero, true},
        {"one 0x41", {0x41}, "", false},
        {"0xff bytes", std::vector<uint8_t>(10, 0xFF), all_ff, true},
        {"1023 x 0x41", std::vector<uint8_t>(1023, 0x41), "", false},
        {"1024 x 0x41", std::vector<uint8_t>(1024, 0x41), single, true},
        {"3892 zeros of 4096", mostly_zero, mostly, false},
        {"4095 bytes one non-zero", almost_95, "", false},
        {"94.9 percent zeros", just_under, "", false},
    };
    for (const auto& c : cases) {
        const OutputByteStats s = stats_of(c.bytes);
        auto verdict = judge_output(s);
        EXPECT_EQ(verdict ? verdict->warning : "", c.warning) << c.name;
        EXPECT_EQ(is_degenerate_output(s), c.degenerate) << c.name;
        std::vector<std::string> warnings;
        EXPECT_EQ(warn_suspicious_output(warnings, s), !c.warning.empty()) << c.name;
    }

    // Zeros fed without their bytes count the same as zero bytes.
    OutputByteStats fed;
    // The last seven is at index 609, so the first 612 bytes hold all 204 of them and 408 zeros;
    // the 3484 zeros fed by count bring the total to 3892.
    fed.update(ByteView(mostly_zero.data(), 204 * 3));
    fed.update_zeros(4096 - 204 * 3);
    EXPECT_EQ(fed.zeros, stats_of(mostly_zero).zeros);
    EXPECT_EQ(judge_output(fed)->warning, mostly);

    // A warning already among the notes is not added twice, but still reported.
    std::vector<std::string> warnings = {all_zero};
    EXPECT_TRUE(warn_suspicious_output(warnings, stats_of({0, 0})));
    EXPECT_EQ(warnings.size(), 1u);
}
