/*
 * Checks the parsing of USN change journal records out of raw windows of the stream. Generated
 * version 2 and 3 records are joined into windows, often with single fields overwritten, and
 * handed over with the stream offset of the first byte. One parser returns every valid record, the
 * other only deletions of files, and most tests compare just the names, in order. Much of the
 * checking is about position: where a record may start, how far to step after one, and how to go
 * on behind bytes that are not a record.
 */
#include <gtest/gtest.h>

#include "ntfs/usn.h"
#include "support/ntfs_generators.h"

using namespace vtr;
using gen::UsnSpec;

namespace {

// Keeps order and repeats, so comparing name lists also catches a record found twice or out of
// turn.
std::vector<std::string> names_of(const std::vector<UsnRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.name);
    return out;
}

// By default a version 2 deletion, which both parsers must accept; tests then spoil or change one
// property at a time.
UsnSpec spec(std::string name, uint32_t reason = USN_REASON_FILE_DELETE, int version = 2) {
    UsnSpec s;
    s.name = std::move(name);
    s.reason = reason;
    s.major_version = version;
    return s;
}

}  // namespace

TEST(UsnRecords, ReadsEveryFieldOfVersion2And3Records) {
    UsnSpec v2 = spec("report.docx", 0x200, 2);
    // All 48 bits of the record number are used. On disk the sequence number sits in the 16 bits
    // above them, and the parser has to return the two apart.
    v2.file_reference = 0x123456789ABCULL;
    v2.sequence = 7;
    v2.parent_reference = 0x40;
    v2.filetime = gen::filetime_from_unix_ms(1'700'000'000'123);
    v2.file_attributes = 0x20;
    // The attributes are not set here, so the 0x20 expected below is the generator's default. The
    // accented letters check that UTF-16 names come back as UTF-8.
    UsnSpec v3 = spec("photo \xC3\xA9t\xC3\xA9.jpg", 0x1000, 3);
    v3.file_reference = 77;
    v3.sequence = 3;
    v3.parent_reference = 99;
    v3.filetime = gen::filetime_from_unix_ms(5);
    const gen::Bytes stream = gen::make_usn_stream({v2, v3});

    const auto all = parse_usn_records(ByteView(stream), 0);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], (UsnRecord{"report.docx", 0x123456789ABCULL, 0x40, 1'700'000'000'123, 0x200, 0x20, 7}));
    EXPECT_EQ(all[1], (UsnRecord{"photo \xC3\xA9t\xC3\xA9.jpg", 77, 99, 5, 0x1000, 0x20, 3}));
    EXPECT_EQ(names_of(parse_usn_delete_records(ByteView(stream), 0)), std::vector<std::string>{"report.docx"});
}

TEST(UsnRecords, ProbesOnTheStreamsEightByteGrid) {
    const gen::Bytes record = gen::make_usn_record(spec("a.txt"));
    gen::Bytes window(3, 0xEE);
    window.insert(window.end(), record.begin(), record.end());
    // Window byte 3 has stream offset 8 when the window starts at stream offset 5.
    EXPECT_EQ(names_of(parse_usn_records(ByteView(window), 5)), std::vector<std::string>{"a.txt"});
    // The same bytes at stream offset 0 put the record at offset 3: never found.
    EXPECT_TRUE(parse_usn_records(ByteView(window), 0).empty());
    // One byte short of the 60 fixed bytes of a version 2 record.
    EXPECT_TRUE(parse_usn_records(ByteView(record.data(), 59), 0).empty());
    // Zeros read as a record length of 0, which must not stop the parser from moving on to the
    // end.
    EXPECT_TRUE(parse_usn_records(ByteView(gen::Bytes(4096, 0)), 0).empty());
}

TEST(UsnRecords, RecordLengthLimits) {
    struct Case { const char* what; uint32_t length; size_t window; bool found; };
    // Only the length field is changed, and each window is sized so that one limit decides.
    // 0x100001 gets a window of 0x100008 bytes, so it fails for exceeding 1 MiB and not for lack
    // of room; 0x1000 is a legal length that misses the end of its window by 8 bytes.
    const Case cases[] = {
        {"59 bytes", 59, 4096, false},
        {"largest record", 0x100000, 0x100000, true},
        {"one byte above the largest", 0x100001, 0x100008, false},
        {"runs past the window", 0x1000, 0x0FF8, false},
    };
    for (const auto& c : cases) {
        gen::Bytes window(c.window, 0);
        gen::put_bytes(window, 0, gen::make_usn_record(spec("big.bin")));
        gen::put32(window, 0, c.length);
        const auto found = parse_usn_records(ByteView(window), 0);
        EXPECT_EQ(!found.empty(), c.found) << c.what;
    }
}

TEST(UsnRecords, RejectsMalformedFields) {
    struct Case { const char* what; void (*damage)(gen::Bytes&); };
    // Offsets are those of version 2: version at 4, file reference at 8, parent at 16, name length
    // in bytes at 56, name offset at 58, name at 60. The replacement names have five characters
    // like "hello", so the stored length still fits; the dot case shortens it to 2.
    const Case cases[] = {
        {"major version 4", [](gen::Bytes& r) { gen::put16(r, 4, 4); }},
        {"major version 1", [](gen::Bytes& r) { gen::put16(r, 4, 1); }},
        {"file reference with only sequence bits", [](gen::Bytes& r) { gen::put64(r, 8, 0x0005000000000000ULL); }},
        {"parent reference with only sequence bits", [](gen::Bytes& r) { gen::put64(r, 16, 0x0005000000000000ULL); }},
        {"odd name length", [](gen::Bytes& r) { gen::put16(r, 56, 7); }},
        {"zero name length", [](gen::Bytes& r) { gen::put16(r, 56, 0); }},
        {"name offset outside the record", [](gen::Bytes& r) { gen::put16(r, 58, 0x200); }},
        {"blank name", [](gen::Bytes& r) { gen::put_bytes(r, 60, gen::utf16le("     ")); }},
        {"stream name", [](gen::Bytes& r) { gen::put_bytes(r, 60, gen::utf16le("a:b.t")); }},
        {"dot", [](gen::Bytes& r) { gen::put16(r, 56, 2); gen::put_bytes(r, 60, gen::utf16le(".")); }},
        {"control character", [](gen::Bytes& r) { gen::put_bytes(r, 60, gen::utf16le("a\x01" "bcd")); }},
    };
    const gen::Bytes good = gen::make_usn_record(spec("found.txt"));
    for (const auto& c : cases) {
        gen::Bytes window = gen::make_usn_record(spec("hello"));
        c.damage(window);
        // The intact record starts at 72, as the 60 + 10 bytes of "hello" are padded to a multiple
        // of 8. Finding it shows that a rejected record does not end the search.
        window.insert(window.end(), good.begin(), good.end());
        EXPECT_EQ(names_of(parse_usn_records(ByteView(window), 0)), std::vector<std::string>{"found.txt"}) << c.what;
        EXPECT_EQ(names_of(parse_usn_delete_records(ByteView(window), 0)), std::vector<std::string>{"found.txt"})
            << c.what;
    }
}

// A torn or stale frame may carry a plausible header and a length up to 1 MiB; only
// a record whose name validated may be stepped over whole, or one garbage frame
// would hide every real delete event behind it.
TEST(UsnRecords, GarbageFrameDoesNotHideTheDeleteEventsInsideIt) {
    // The rename reason matters for the delete parser: it has no use for such a record and could
    // step over it by length. It must check the name before doing so, or the 64 KiB claimed here
    // would swallow both real deletions.
    for (uint32_t frame_reason : {USN_REASON_FILE_DELETE, USN_REASON_RENAME_NEW_NAME}) {
        gen::Bytes window(0x10000, 0);
        gen::Bytes frame = gen::make_usn_record(spec("xxxxxxxx", frame_reason));
        // The literal is split because "c" is a hex digit and would otherwise become part of the
        // \x02 escape.
        gen::put_bytes(frame, 60, gen::utf16le("a\x02" "c|e"));  // not a file name
        gen::put_bytes(window, 0, frame);
        gen::put32(window, 0, 0x10000);  // claims the whole window
        // 0x100 and 0x8000 are multiples of 8, so both records lie on the probing grid inside the
        // frame.
        gen::put_bytes(window, 0x100, gen::make_usn_record(spec("first.pdf")));
        gen::put_bytes(window, 0x8000, gen::make_usn_record(spec("second.pdf")));
        const std::vector<std::string> expected{"first.pdf", "second.pdf"};
        EXPECT_EQ(names_of(parse_usn_delete_records(ByteView(window), 0)), expected) << frame_reason;
        EXPECT_EQ(names_of(parse_usn_records(ByteView(window), 0)), expected) << frame_reason;
    }
}

TEST(UsnRecords, DeleteParserKeepsOnlyDeletedFilesAndStepsOverTheRest) {
    // Carries the delete reason but the directory attribute 0x10, so only the attribute keeps it
    // out of the delete list.
    UsnSpec directory = spec("folder");
    directory.file_attributes = 0x10;
    const gen::Bytes stream = gen::make_usn_stream({spec("old.txt", USN_REASON_RENAME_OLD_NAME),
                                                    spec("new.txt", USN_REASON_RENAME_NEW_NAME), directory,
                                                    spec("gone.txt", USN_REASON_FILE_DELETE | 0x80000000)});
    // "gone.txt" has the close bit 0x80000000 set beside the delete bit, so the reason has to be
    // tested as a mask and not for equality.
    EXPECT_EQ(names_of(parse_usn_records(ByteView(stream), 0)),
              (std::vector<std::string>{"old.txt", "new.txt", "folder", "gone.txt"}));
    EXPECT_EQ(names_of(parse_usn_delete_records(ByteView(stream), 0)), std::vector<std::string>{"gone.txt"});
}

TEST(UsnRecords, TimestampsAtOrBefore1970AreZero) {
    struct Case { uint64_t filetime; int64_t ms; };
    // FILETIME counts 100 ns units, so 10000 of them after the epoch make 1 ms. 12345 is a time in
    // 1601 and is clamped to 0.
    const Case cases[] = {{gen::FILETIME_UNIX_EPOCH, 0}, {gen::FILETIME_UNIX_EPOCH + 10000, 1}, {12345, 0}};
    for (const auto& c : cases) {
        UsnSpec s = spec("t.txt");
        s.filetime = c.filetime;
        const auto r = parse_usn_records(ByteView(gen::make_usn_record(s)), 0);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].timestamp_ms, c.ms) << c.filetime;
    }
}

TEST(UsnRecords, StepsOverEachRecordRoundedUpToEightBytes) {
    // A 60-byte version 2 record can hold a one-unit name in its unused source-info field.
    gen::Bytes short_record = gen::make_usn_record(spec("zz"));
    short_record.resize(60);
    gen::put32(short_record, 0, 60);
    gen::put16(short_record, 56, 2);
    // Points the name at offset 44, inside the 60 bytes, since the usual place at 60 would already
    // be outside the record.
    gen::put16(short_record, 58, 44);
    gen::put_bytes(short_record, 44, gen::utf16le("A"));
    gen::Bytes window = short_record;
    window.resize(64, 0);
    gen::Bytes second = gen::make_usn_record(spec("b.t"));  // name ends at 66
    second.resize(68);
    gen::put32(second, 0, 68);
    window.insert(window.end(), second.begin(), second.end());
    // The second record starts at 64 and its 68 bytes end at 132, which is off the grid. Rounded
    // up to 72, the step lands on 136, where the third record begins; a step by the raw length
    // would miss it.
    window.resize(64 + 72, 0);
    const gen::Bytes third = gen::make_usn_record(spec("c.txt"));
    window.insert(window.end(), third.begin(), third.end());
    EXPECT_EQ(names_of(parse_usn_records(ByteView(window), 0)), (std::vector<std::string>{"A", "b.t", "c.txt"}));
}

TEST(UsnRecords, Version3FieldsPastAShortRecordComeFromTheWindow) {
    gen::Bytes record = gen::make_usn_record(spec("v3.txt", USN_REASON_FILE_DELETE, 3));
    // 60 passes the smallest length accepted, but version 3 has wider references and its fixed
    // part runs to 76. The bytes themselves are all still in the window, so reading the fields is
    // in bounds, and the 12-byte name ending at 88 is what exceeds the record.
    gen::put32(record, 0, 60);
    // Fields 68..75 lie after the 60-byte record; the name at 76 ends outside it.
    EXPECT_TRUE(parse_usn_records(ByteView(record), 0).empty());
}
