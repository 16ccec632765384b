#include <gtest/gtest.h>

#include <functional>

#include "disk/layouts/ntfs_boot_sector.h"
#include "ntfs/attribute_header.h"
#include "ntfs/file_name.h"
#include "ntfs/file_record_header.h"
#include "ntfs/index_entries.h"
#include "ntfs/log_page.h"
#include "util/field_reader.h"

namespace vtr {
namespace {

// Every on-disk structure reads from exactly the bytes it needs: one byte fewer is
// a parse failure, never a read past the buffer (the sanitizers would see one).
TEST(Layouts, EachStructureNeedsItsWholeSizeAndNoMore) {
    struct Case {
        const char* name;
        size_t needed;
        std::function<bool(ByteView)> parses;
    };
    const Case cases[] = {
        {"update-sequence header", 8, [](ByteView b) { return read_multi_sector_header(b).has_value(); }},
        {"FILE record header", 48, [](ByteView b) { return read_file_record_header(b).has_value(); }},
        {"attribute header", 16, [](ByteView b) { return read_attribute_header(b, 0).has_value(); }},
        {"attribute bounds", 8, [](ByteView b) { return read_attribute_bounds(b, 0).has_value(); }},
        {"resident header", 22, [](ByteView b) { return read_resident_header(b, 0).has_value(); }},
        {"non-resident header", 56, [](ByteView b) { return read_non_resident_header(b, 0).has_value(); }},
        {"compression unit", 36, [](ByteView b) { return read_compression_unit(b, 0).has_value(); }},
        {"$FILE_NAME fixed part", 66, [](ByteView b) { return read_file_name_fields(b).has_value(); }},
        {"index node header", 8, [](ByteView b) { return read_index_node_header(b, 0).has_value(); }},
        {"index entry header", 16, [](ByteView b) { return read_index_entry_header(b, 0).has_value(); }},
        {"$LogFile restart header", 30, [](ByteView b) { return read_log_restart_header(b).has_value(); }},
    };
    for (const Case& c : cases) {
        // Copies of exactly the length, so ASan sees any byte read past it.
        const Bytes whole(c.needed, 0x11);
        const Bytes short_by_one(c.needed - 1, 0x11);
        EXPECT_TRUE(c.parses(ByteView(whole))) << c.name;
        EXPECT_FALSE(c.parses(ByteView(short_by_one))) << c.name;
        EXPECT_FALSE(c.parses(ByteView())) << c.name;
    }
}

TEST(Layouts, OffsetsPastTheBufferReadNothing) {
    const Bytes record(64, 0);
    EXPECT_FALSE(read_attribute_header(record, 49).has_value());
    EXPECT_TRUE(read_attribute_header(record, 48).has_value());
    EXPECT_FALSE(read_attribute_header(record, SIZE_MAX).has_value());
    EXPECT_FALSE(read_index_entry_header(record, SIZE_MAX - 4).has_value());
}

TEST(Layouts, FileRecordHeaderFieldsSitAtTheirOffsets) {
    Bytes r(48, 0);
    auto put = [&](size_t at, uint64_t v, size_t width) {
        for (size_t i = 0; i < width; ++i) r[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(0x04, 0x30, 2);
    put(0x06, 3, 2);
    put(0x10, 7, 2);
    put(0x14, 0x38, 2);
    put(0x16, 0x3, 2);
    put(0x18, 0x1A0, 4);
    put(0x20, 0x0005000000000021ULL, 8);
    put(0x2C, 1234, 4);
    const auto h = read_file_record_header(r);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->multi_sector.update_sequence_offset, 0x30);
    EXPECT_EQ(h->multi_sector.update_sequence_count, 3);
    EXPECT_EQ(h->sequence_number, 7);
    EXPECT_EQ(h->first_attribute_offset, 0x38);
    EXPECT_TRUE(h->in_use());
    EXPECT_TRUE(h->is_directory());
    EXPECT_EQ(h->bytes_in_use, 0x1A0u);
    EXPECT_EQ(h->base_record(), 0x21u);
    EXPECT_EQ(h->record_number, 1234u);
}

TEST(Layouts, FieldReaderFailsOnceAnyFieldDoesNotFit) {
    const Bytes bytes{1, 2, 3, 4, 5, 6};
    FieldReader fits(bytes);
    EXPECT_EQ(fits.le32(2), 0x06050403u);
    EXPECT_TRUE(fits.ok());
    FieldReader cut(bytes);
    EXPECT_EQ(cut.le16(0), 0x0201u);
    EXPECT_EQ(cut.le32(3), 0u);
    EXPECT_EQ(cut.u8(5), 6u);   // later fields still read, but the read has failed
    EXPECT_FALSE(cut.ok());
    FieldReader none(ByteView{});
    EXPECT_EQ(none.bytes(0, 1).size(), 0u);
    EXPECT_FALSE(none.ok());
}

// A restart page as Windows writes it (ntfs-3g leaves its logs all 0xFF, so no
// fixture volume holds one): each field from its own offset.
TEST(Layouts, LogRestartHeaderFieldsAtTheirOffsets) {
    Bytes page(LOG_PAGE_BYTES, 0);
    const uint8_t head[] = {'R', 'S', 'T', 'R', 0x1E, 0x00, 0x09, 0x00,  // update sequence at 0x1E, 9 entries
                            0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x08,  // chkdsk LSN
                            0x00, 0x10, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00,  // system and log page sizes
                            0x30, 0x00, 0x01, 0x00, 0xFF, 0xFF};             // restart area, versions 1 / -1
    std::copy(std::begin(head), std::end(head), page.begin());
    ASSERT_TRUE(ByteView(page).starts_with(LOG_RESTART_MAGIC));
    const auto h = read_log_restart_header(page);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->multi_sector.update_sequence_offset, 0x1E);
    EXPECT_EQ(h->multi_sector.update_sequence_count, 9);
    EXPECT_EQ(h->chkdsk_lsn, 0x0877665544332211u);
    EXPECT_EQ(h->system_page_size, 4096u);
    EXPECT_EQ(h->log_page_size, LOG_PAGE_BYTES);
    EXPECT_EQ(h->restart_area_offset, 0x30);
    EXPECT_EQ(h->minor_version, 1);
    EXPECT_EQ(h->major_version, -1);
}

}  // namespace
}  // namespace vtr
