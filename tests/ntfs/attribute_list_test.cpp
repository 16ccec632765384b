/*
 * Builds $ATTRIBUTE_LIST bytes in memory and checks which entries parse_attribute_list keeps.
 * entry() makes one padded entry, concat() joins several into a list, and the tests compare the
 * decoded entries with the bytes put in. Bad input shortens the result instead of giving an error.
 */
#include <gtest/gtest.h>

#include "ntfs/attribute_list.h"
#include "support/ntfs_record_builder.h"

using namespace vtr;
using vtr::gen::put16;
using vtr::gen::put32;
using vtr::gen::put64;

namespace {

// One entry: 26-byte header, the name at 26, padded to 8 bytes.
Bytes entry(uint32_t type, uint64_t reference, uint64_t vcn = 0, std::string_view name = "", int length = -1) {
    const Bytes units = vtr::gen::utf16le(name);
    Bytes e((26 + units.size() + 7) & ~size_t{7}, 0);
    put32(e, 0, type);
    // A length of 0 or more overrides the stored length while the buffer keeps its real size, so
    // the two can disagree.
    put16(e, 4, length >= 0 ? static_cast<size_t>(length) : e.size());
    e[6] = static_cast<uint8_t>(units.size() / 2);
    e[7] = 26;
    put64(e, 8, vcn);
    put64(e, 16, reference);
    if (!units.empty()) vtr::gen::put_bytes(e, 26, units);
    return e;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(AttributeList, DecodesEntriesUntilOneDoesNotValidate) {
    // Five entries go in and two come out: the walk passes over record 0, but stops at type 0, so
    // 303 is not reached. The top 16 bits of a reference are the sequence number, the low 48 the
    // record number.
    const auto entries = parse_attribute_list(concat({
        entry(0x10, 0x0005000000000000ULL | 300),
        entry(0x80, 0x0005000000000000ULL),   // record part 0: dropped
        entry(0x80, 0x0001000000000000ULL | 301, 1000, "$J"),
        entry(0, 302),                        // type 0 ends the list
        entry(0x80, 303),
    }));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].attribute_type, 0x10u);
    EXPECT_EQ(entries[0].base_reference, 300u);
    EXPECT_EQ(entries[0].base_sequence, 5);
    EXPECT_FALSE(entries[0].name);
    EXPECT_EQ(entries[1].name, "$J");
    EXPECT_EQ(entries[1].starting_vcn, 1000u);
    EXPECT_EQ(entries[1].base_sequence, 1);
}

TEST(AttributeList, HostileLengthsEndTheListSilently) {
    // 25 is one byte less than the fixed entry header.
    EXPECT_TRUE(parse_attribute_list(entry(0x80, 300, 0, "", 25)).empty());
    const auto past_end = parse_attribute_list(concat({entry(0x80, 300), entry(0x80, 301, 0, "", 200)}));
    ASSERT_EQ(past_end.size(), 1u);
    EXPECT_EQ(past_end[0].base_reference, 300u);
    EXPECT_TRUE(parse_attribute_list(Bytes(25, 0x80)).empty());
    EXPECT_TRUE(parse_attribute_list(entry(0xFFFFFFFF, 300)).empty());

    // A name pointing past the entry's end: the entry stays, without a name.
    Bytes stray = entry(0x80, 300, 0, "ab");
    // The padded entry is 32 bytes long, so a name offset of 40 lies outside it.
    stray[7] = 40;
    const auto unnamed = parse_attribute_list(stray);
    ASSERT_EQ(unnamed.size(), 1u);
    EXPECT_FALSE(unnamed[0].name);
}
