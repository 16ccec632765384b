/*
 * Checks the path from raw $MFT record bytes to an MftRecord: the update sequence is verified and
 * undone, then the attributes are walked for names, times, streams, indexes and attribute lists.
 * RecordBuilder supplies sound records, which some tests damage at known offsets before parsing.
 * Three outcomes are kept apart: bytes that are no record give an empty result, damage to
 * essential parts gives an error, and lesser damage loses one attribute or adds a note. Sizes
 * assume the 4 KiB cluster geometry from geometry_4k() unless given.
 */
#include <gtest/gtest.h>

#include "ntfs/file_record.h"
#include "support/ntfs_record_builder.h"

using namespace vtr;
using vtr::gen::geometry_4k;
using vtr::gen::FILETIME_UNIX_EPOCH;
using vtr::gen::hex_bytes;
using vtr::gen::put16;
using vtr::gen::put32;
using vtr::gen::RecordBuilder;

namespace {


// The outer Result carries an error and the inner optional says whether the bytes are a record at
// all, so callers must check both before using the record.
Result<std::optional<MftRecord>> parse(Bytes bytes, uint64_t number = 42) {
    return parse_file_record(bytes, number, geometry_4k());
}

MftRecord parse_ok(const Bytes& bytes) {
    auto r = parse(bytes);
    // The message after << is evaluated when the expectation fails, so error() is not called on a
    // good result.
    EXPECT_TRUE(r) << r.error().detail;
    EXPECT_TRUE(r && *r);
    // On failure a default record is returned, so the calling test goes on to report its own
    // mismatches instead of dereferencing an empty result.
    return r && *r ? **r : MftRecord{};
}

// Takes a copy on purpose: apply_update_sequence changes its buffer even when it fails, and a
// caller may want to run it again on the same bytes.
std::string fixup_error(Bytes bytes) {
    const auto r = apply_update_sequence(bytes);
    return r ? "ok" : r.error().detail;
}

}  // namespace

TEST(UpdateSequence, RejectsImpossibleArrays) {
    struct Case { const char* name; size_t length; uint16_t offset; uint16_t count; const char* detail; };
    // The count includes the check value itself, so count n means n - 1 strides. Array past the
    // end: 43 + 3 x 2 = 49 of 48 bytes. Not dividing: 1024 / 3. Odd stride: 1022 / 2 = 511. Too
    // small: 24 / 4 = 6.
    const Case cases[] = {
        {"7 bytes", 7, 4, 2, "unexpected end of structure"},
        {"count 0", 48, 40, 0, "invalid update sequence array"},
        {"count 1", 48, 40, 1, "invalid update sequence array"},
        {"array one byte past the end", 48, 43, 3, "invalid update sequence array"},
        {"count does not divide", 1024, 48, 4, "update sequence count does not divide the record"},
        {"odd stride", 1022, 48, 3, "implausible update sequence sector size"},
        {"stride below 8", 24, 8, 5, "implausible update sequence sector size"},
    };
    for (const Case& c : cases) {
        Bytes b(c.length, 0);
        // The two fields end at byte 8, so the 7-byte case has no room for them.
        if (c.length >= 8) {
            put16(b, 4, c.offset);
            put16(b, 6, c.count);
        }
        EXPECT_EQ(fixup_error(b), c.detail) << c.name;
    }
    // A 24-byte buffer with count 4 has stride 8 and passes the size checks: only the
    // check values can fail it.
    Bytes small(24, 0);
    put16(small, 4, 8);
    put16(small, 6, 4);
    // The first stride ends in bytes 6 and 7, which hold the count 4, while the check value at
    // offset 8 is 0.
    EXPECT_EQ(fixup_error(small), "update sequence check mismatch; record is torn or overwritten");
}

TEST(UpdateSequence, RestoresEveryStrideAndStopsAtATornOne) {
    for (size_t record_size : {1024u, 4096u}) {
        // The comparison starts at the first attribute offset, read from byte 20, because the
        // array before it differs between the plain and the protected record.
        const Bytes plain = RecordBuilder(record_size).file_name(5, "x.txt").build_plain();
        Bytes protected_bytes = RecordBuilder(record_size).file_name(5, "x.txt").build(0xABCD);
        ASSERT_TRUE(apply_update_sequence(protected_bytes));
        // Everything but the array itself matches the plain record.
        EXPECT_TRUE(std::equal(protected_bytes.begin() + plain[20], protected_bytes.end(), plain.begin() + plain[20]))
            << record_size;
    }
    // 4096 bytes with count 2: one stride of 4096.
    Bytes whole(4096, 0);
    put16(whole, 4, 48);
    put16(whole, 6, 2);
    put16(whole, 48, 0x0007);
    put16(whole, 50, 0x1234);
    // The last two bytes of the stride must equal the check value 7; they are then replaced by the
    // saved word 0x1234, stored low byte first.
    put16(whole, 4094, 0x0007);
    ASSERT_TRUE(apply_update_sequence(whole));
    EXPECT_EQ(whole[4094], 0x34);

    Bytes torn = RecordBuilder(1024).file_name(5, "x.txt").build(0x0002);
    torn[1022] = 0x99;   // second sector overwritten
    const Bytes before = torn;
    EXPECT_EQ(fixup_error(torn), "update sequence check mismatch; record is torn or overwritten");
    const auto result = apply_update_sequence(torn);
    ASSERT_FALSE(result);
    // Strides are restored one after another, so a failure in the second leaves the first already
    // changed. 0x32 holds the first saved word, just after the check value at 0x30. A buffer that
    // failed is therefore no longer the bytes read from disk.
    EXPECT_EQ(torn[510], before[0x32]);   // the first sector tail is already restored
    EXPECT_EQ(torn[1022], 0x99);
}

TEST(FileRecord, NotARecordIsAbsentNotAnError) {
    Bytes baad = RecordBuilder().file_name(5, "a").build();
    std::memcpy(baad.data(), "BAAD", 4);
    // 47 bytes is one less than the record header, and BAAD is a different signature from FILE.
    for (const Bytes& b : {Bytes(47, 'F'), baad}) {
        const auto r = parse(b);
        ASSERT_TRUE(r);
        EXPECT_FALSE(*r);
    }
    Bytes past = RecordBuilder().build();
    // The first attribute offset equals the record length, so no attribute could start inside the
    // record.
    put16(past, 20, 1024);
    EXPECT_FALSE(*parse(past));

    // Flag bit 1 means in use and bit 2 directory, so 3 sets both. The number 42 is the one passed
    // to the parser. A record without attributes is still valid.
    const MftRecord empty = parse_ok(RecordBuilder().sequence(7).flags(3).build());
    EXPECT_EQ(empty.record_number, 42u);
    EXPECT_EQ(empty.sequence_number, 7);
    EXPECT_TRUE(empty.in_use);
    EXPECT_TRUE(empty.is_directory);
    EXPECT_FALSE(empty.file_name);
    EXPECT_TRUE(empty.notes.empty());
}

TEST(FileRecord, WalksNamesTimesAndStreams) {
    // FILETIME counts 100 ns steps, so 10000 of them are 1 ms after the Unix epoch, and 20000 more
    // make 3 ms. A stored time of 0 reads as 0, not as a date in 1601.
    const uint64_t t = FILETIME_UNIX_EPOCH + 10000;
    vtr::gen::FileNameSpec name;
    name.name = "Report.docx";
    // The top 16 bits are the sequence number 3; the parsed name keeps just record number 0x123.
    name.parent_reference = 0x0003000000000123ULL;
    name.real_size = 5000;
    name.allocated_size = 8192;
    const Bytes record = RecordBuilder(4096, 512)
                             .std_info(t, t + 20000, 0)
                             .file_name(name)
                             .non_resident(0x80, "", hex_bytes("21 02 00 01"), 5000, 8192)
                             .resident(0x80, "Zone.Identifier", Bytes{'[', 'Z', ']'})
                             .non_resident(0x80, "big", hex_bytes("11 04 10"), 16000, 16384)
                             .build();
    const MftRecord r = parse_ok(record);
    ASSERT_TRUE(r.std_times);
    EXPECT_EQ(r.std_times->created_ms, 1);
    EXPECT_EQ(r.std_times->modified_ms, 3);
    EXPECT_EQ(r.std_times->accessed_ms, 0);
    ASSERT_TRUE(r.file_name);
    EXPECT_EQ(r.file_name->name, "Report.docx");
    EXPECT_EQ(r.file_name->parent_reference, 0x123u);
    EXPECT_EQ(r.file_name->real_size, 5000u);
    EXPECT_EQ(r.file_name->allocated_size, 8192u);
    EXPECT_EQ(r.file_name->flags, 0x20u);
    // The unnamed $DATA fills data_size and data_runs, while named streams go to attributes in
    // record order. A resident stream carries its bytes in value; a non-resident one has runs and
    // no value.
    EXPECT_EQ(r.data_size, 5000u);
    EXPECT_EQ(r.data_runs, (std::vector<DataRun>{{0, 256, 2, 256 * 4096, 8192}}));
    ASSERT_EQ(r.attributes.size(), 2u);
    EXPECT_EQ(r.attributes[0].name, "Zone.Identifier");
    EXPECT_EQ(r.attributes[0].value, (Bytes{'[', 'Z', ']'}));
    EXPECT_EQ(r.attributes[0].size, 3u);
    EXPECT_EQ(r.attributes[1].name, "big");
    EXPECT_EQ(r.attributes[1].size, 16000u);
    EXPECT_EQ(r.attributes[1].runs.size(), 1u);
    EXPECT_FALSE(r.attributes[1].value);
}

TEST(FileRecord, PrimaryNameChoice) {
    struct Case { std::vector<const char*> names; std::optional<std::string> primary; };
    // A short name such as PROGRA~1 gives way to a long one in either order. Between names of the
    // same sort the first in the record stays, and a lone "." leaves the record without a name.
    const Case cases[] = {
        {{"PROGRA~1", "Program Files"}, "Program Files"},
        {{"Program Files", "PROGRA~1"}, "Program Files"},
        {{"A~1", "B~1"}, "A~1"},
        {{"first.txt", "second.txt"}, "first.txt"},
        {{"."}, std::nullopt},
    };
    for (const Case& c : cases) {
        RecordBuilder b;
        for (const char* n : c.names) b.file_name(5, n);
        const MftRecord r = parse_ok(b.build());
        EXPECT_EQ(r.file_name ? std::optional<std::string>(r.file_name->name) : std::nullopt, c.primary)
            << c.names[0];
    }
}

TEST(FileRecord, DamageDropsOneAttributeOrFailsTheRecord) {
    // A bad run in a named stream drops the stream; in the unnamed $DATA it fails all.
    const MftRecord dropped = parse_ok(RecordBuilder().file_name(5, "a").non_resident(0x80, "s", hex_bytes("09 01"), 1, 4096).build());
    EXPECT_TRUE(dropped.attributes.empty());
    const auto failed = parse(RecordBuilder().file_name(5, "a").non_resident(0x80, "", hex_bytes("09 01"), 1, 4096).build());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), RecoveryError::invalid_ntfs("invalid data run"));

    // An attribute of length 0 ends the walk with a note; what came before stays.
    Bytes zero(16, 0);
    // With length 0 the walk could not move on to a next attribute, so it has to end here.
    put32(zero, 0, 0x30);
    const MftRecord cut = parse_ok(RecordBuilder().std_info(0, 0, 0).raw(zero).build());
    EXPECT_TRUE(cut.std_times);
    EXPECT_EQ(cut.notes, std::vector<std::string>{"attribute length exceeded record bounds"});

    // Short $STANDARD_INFORMATION leaves no times.
    EXPECT_FALSE(parse_ok(RecordBuilder().std_info(1, 1, 1, 24).build()).std_times);

    // A named $DATA whose name lies past its end counts as unnamed.
    Bytes stray = RecordBuilder().non_resident(0x80, "", hex_bytes("11 01 07"), 100, 4096).build_plain();
    // The first attribute starts at 0x38; its name length is at +9 and its name offset at +10. The
    // record is built plain, edited, and only then protected, so that the parser accepts the
    // altered bytes.
    stray[0x38 + 9] = 4;      // name length
    put16(stray, 0x38 + 10, 0x200);
    vtr::gen::protect_with_update_sequence(stray, 0x30, 1, 512);
    const MftRecord joined = parse_ok(stray);
    EXPECT_TRUE(joined.attributes.empty());
    EXPECT_EQ(joined.data_runs.size(), 1u);
}

TEST(FileRecord, CompressionEncryptionAndSparseFlags) {
    struct Case { uint16_t stored_unit; bool resident; uint16_t expected_unit; };
    // The unit is an exponent: 4 means 16 clusters. Stored values 0 and 9 are replaced by 4, 3 is
    // taken as it is, and a resident stream has no clusters and gets 0.
    const Case cases[] = {{0, false, 4}, {9, false, 4}, {3, false, 3}, {4, true, 0}};
    for (const Case& c : cases) {
        RecordBuilder b;
        if (c.resident) b.resident(0x80, "", Bytes{1, 2}, 0x0001);
        else b.non_resident(0x80, "", hex_bytes("11 10 20"), 100, 65536, 0, 0x0001, c.stored_unit);
        const MftRecord r = parse_ok(b.build());
        EXPECT_TRUE(r.is_compressed);
        EXPECT_EQ(r.compression_unit, c.expected_unit) << c.stored_unit;
        EXPECT_EQ(r.notes, std::vector<std::string>{"NTFS compressed data stream will be LZNT1-decompressed during recovery"});
    }
    // One $DATA stream in two parts, the second starting at VCN 1. 0xC000 sets both the encrypted
    // (0x4000) and the sparse (0x8000) flag, and 0x8000 sets sparse again, which makes three
    // notes. The runs are joined, but the sizes 1 and 2 are not added up.
    const MftRecord both = parse_ok(RecordBuilder()
                                        .non_resident(0x80, "", hex_bytes("11 01 20"), 1, 4096, 0, 0xC000)
                                        .non_resident(0x80, "", hex_bytes("11 01 30"), 2, 4096, 1, 0x8000)
                                        .build());
    EXPECT_TRUE(both.is_encrypted);
    EXPECT_TRUE(both.is_sparse);
    EXPECT_EQ(both.notes.size(), 3u);   // a note per attribute that carries the flag
    EXPECT_EQ(both.data_runs.size(), 2u);
    EXPECT_EQ(both.data_size, 2u);
}

TEST(FileRecord, DirectoriesAndAttributeLists) {
    Bytes root(48, 0);
    // The index block size field sits at offset 8 of $INDEX_ROOT.
    put32(root, 8, 8192);
    Bytes list(32, 0);
    put32(list, 0, 0x80);
    put16(list, 4, 32);
    vtr::gen::put64(list, 16, 0x0002000000000011ULL);
    const MftRecord dir = parse_ok(RecordBuilder()
                                       .flags(3)
                                       .resident(0x20, "", list)
                                       .resident(0x90, "$I30", root)
                                       .non_resident(0xA0, "$I30", hex_bytes("11 02 40"), 4096, 8192)
                                       .build());
    ASSERT_TRUE(dir.index_root);
    EXPECT_EQ(dir.index_root->size(), 48u);
    EXPECT_EQ(dir.index_block_size, 8192u);
    EXPECT_EQ(get_index_block_size(dir), 8192u);
    // 8192 matches the allocated size and the two-cluster run, not the real size of 4096.
    EXPECT_EQ(dir.index_allocation_size, 8192u);
    EXPECT_EQ(dir.index_allocation_runs.size(), 1u);
    ASSERT_EQ(dir.attribute_list.size(), 1u);
    EXPECT_EQ(dir.attribute_list[0].base_reference, 0x11u);
    EXPECT_EQ(dir.attribute_list[0].base_sequence, 2);

    // Stored sizes up to 4096 read as 4096 (what real volumes use, also on 512-byte
    // sectors); larger ones stand, cut at 64 KiB.
    const struct {
        uint64_t stored;
        uint64_t expected;
    } block_cases[] = {{0, 4096}, {512, 4096}, {1024, 4096}, {4096, 4096}, {4097, 4097},
                       {65536, 65536}, {131072, 65536}, {1ULL << 40, 65536}};
    for (const auto& c : block_cases) {
        MftRecord sized = dir;
        sized.index_block_size = c.stored;
        EXPECT_EQ(get_index_block_size(sized), c.expected) << c.stored;
    }
    MftRecord rootless = dir;
    // Without an index root the stored 8192 is not used, and the default of 4096 applies.
    rootless.index_root.reset();
    EXPECT_EQ(get_index_block_size(rootless), 4096u);

    // 0F asks for a 15-byte length, which cannot be decoded. Unlike a bad run in the unnamed
    // $DATA, this leaves the record usable with a note.
    const MftRecord bad_list = parse_ok(RecordBuilder().non_resident(0x20, "", hex_bytes("0F"), 100, 4096).build());
    EXPECT_EQ(bad_list.notes, std::vector<std::string>{"non-resident NTFS attribute list could not be parsed"});
}

TEST(FileRecord, UsedLengthAndHeaderNumber) {
    Bytes r = RecordBuilder().file_name(5, "a").header_number(77).build_plain();
    EXPECT_EQ(header_record_number(r, 9), 77u);
    // A stored number of 0 counts as not set, so the caller's number 9 is returned, as it is for a
    // buffer too short to hold the field at 44.
    put32(r, 44, 0);
    EXPECT_EQ(header_record_number(r, 9), 9u);
    EXPECT_EQ(header_record_number(Bytes(47, 0), 9), 9u);

    Bytes marker(1024, 0);
    // The used size at 24 is still 0, so the length is found by walking: the attribute at 56 is
    // 344 long, the end marker is at 400, and its 4 bytes make 404. A nonzero used size takes
    // precedence, and a walk stuck on length 0 falls back to the whole buffer.
    put16(marker, 20, 56);
    put32(marker, 56, 0x10);
    put32(marker, 60, 344);
    put32(marker, 400, 0xFFFFFFFF);
    EXPECT_EQ(record_used_length(marker), 404u);
    put32(marker, 24, 600);
    EXPECT_EQ(record_used_length(marker), 600u);
    put32(marker, 24, 0);
    put32(marker, 60, 0);
    EXPECT_EQ(record_used_length(marker), 1024u);
    EXPECT_EQ(record_used_length(Bytes(10, 0)), 10u);
}

TEST(FileRecord, FileNameCutByTheBufferFailsTheRecord) {
    // A $FILE_NAME attribute whose resident header runs off the end of the buffer.
    Bytes b(64, 0);
    std::memcpy(b.data(), "FILE", 4);
    put16(b, 20, 48);
    put32(b, 48, 0x30);
    // The attribute claims 16 bytes and ends exactly at 64, so the walk accepts its bounds. Its
    // value length would be at 48 + 16 = 64, past the buffer, and that is an error for the whole
    // record rather than a note.
    put32(b, 52, 16);
    // Calling the walk directly leaves out the update sequence step, for which these bytes have no
    // array.
    const auto r = walk_record_attributes(b, 1, 512, 8);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), RecoveryError::invalid_ntfs("unexpected end of structure"));
}
