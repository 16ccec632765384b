// The MFT access layer over small hand-made volumes: what no tool writes on demand
// ($MFT extents in extension records, sparse $MFT runs, damaged geometry).
#include <gtest/gtest.h>

#include "disk/temp_files.h"
#include "ntfs/mft_access.h"
#include "ntfs/record_queries.h"
#include "ntfs_scan/record_lookup.h"
#include "support/ntfs_record_builder.h"

using namespace vtr;
using vtr::gen::geometry_4k;
using vtr::gen::hex_bytes;
using vtr::gen::put16;
using vtr::gen::put32;
using vtr::gen::put64;
using vtr::gen::RecordBuilder;

namespace {

constexpr uint64_t CLUSTER = 4096;
constexpr uint64_t RECORD = 1024;

// A volume image built in memory and written to a scratch file.
class SyntheticVolume {
public:
    explicit SyntheticVolume(uint64_t clusters, uint8_t sectors_per_cluster = 8, int8_t record_exponent = -10)
        : bytes_(clusters * CLUSTER, 0) {
        std::memcpy(bytes_.data() + 3, "NTFS    ", 8);
        put16(bytes_, 11, 512);
        bytes_[13] = sectors_per_cluster;
        put64(bytes_, 40, clusters * 8);
        put64(bytes_, 48, 4);
        bytes_[64] = static_cast<uint8_t>(record_exponent);
    }
    void put(uint64_t offset, const Bytes& b) { std::memcpy(bytes_.data() + offset, b.data(), b.size()); }
    // Writes `record` as MFT record n, given the cluster that holds it.
    void put_record(uint64_t lcn, uint64_t index_in_cluster, const Bytes& record) {
        put(lcn * CLUSTER + index_in_cluster * RECORD, record);
    }
    VolumeReader open() {
        path_ = dir_.file("volume.img");
        test::write_file(path_, bytes_);
        VolumeInfo v;
        v.id = path_;
        v.is_read_only_scan_supported = true;
        auto reader = open_volume_reader(v);
        EXPECT_TRUE(reader);
        return std::move(*reader);
    }

private:
    test::TempDir dir_;
    std::string path_;
    Bytes bytes_;
};

Bytes list_entry(uint64_t record, uint64_t vcn) {
    Bytes e(32, 0);
    put32(e, 0, 0x80);
    put16(e, 4, 32);
    put64(e, 8, vcn);
    put64(e, 16, record | (1ULL << 48));
    return e;
}

Bytes data_piece_record(const char* pairs, uint64_t starting_vcn) {
    return RecordBuilder().non_resident(0x80, "", hex_bytes(pairs), 0, 0, starting_vcn).build();
}

std::string name_of(VolumeReader& reader, const std::vector<DataRun>& runs, uint64_t n) {
    Bytes buffer(RECORD);
    auto r = read_mft_record(reader, geometry_4k(), runs, n, buffer);
    if (!r) return "error: " + r.error().detail;
    if (!*r || !(*r)->file_name) return "absent";
    return (*r)->file_name->name;
}

}  // namespace

TEST(MftAccess, FollowsTheMftAttributeListIntoExtensionRecords) {
    // $MFT extents: VCN 0-1 at LCN 4, VCN 2-3 at LCN 20 (held by record 3), VCN 4-5
    // at LCN 30 (held by record 9, which itself lies in the second extent). Record 5
    // is named by the list too but holds a piece from another VCN: a reused record.
    SyntheticVolume volume(40);
    Bytes list;
    for (const Bytes& e : {list_entry(0, 0) /* record 0 itself: no record part, dropped */, list_entry(3, 2), list_entry(9, 4), list_entry(5, 6)})
        list.insert(list.end(), e.begin(), e.end());
    volume.put_record(4, 0, RecordBuilder().resident(0x20, "", list)
                                .non_resident(0x80, "", hex_bytes("11 02 04"), 24 * RECORD, 24 * RECORD)
                                .file_name(5, "$MFT").build());
    volume.put_record(4, 3, data_piece_record("11 02 14", 2));
    volume.put_record(4, 5, data_piece_record("11 02 23", 7));
    volume.put_record(20, 1, data_piece_record("11 02 1E", 4));      // record 9
    volume.put_record(20, 4, RecordBuilder().file_name(5, "far.txt").build());       // record 12
    volume.put_record(30, 1, RecordBuilder().file_name(5, "farther.txt").build());   // record 17
    VolumeReader reader = volume.open();

    const auto runs = read_mft_data_runs(reader, geometry_4k());
    ASSERT_TRUE(runs) << runs.error().detail;
    ASSERT_EQ(runs->size(), 3u);
    EXPECT_EQ((*runs)[0].lcn, 4u);
    EXPECT_EQ((*runs)[1].vcn, 2u);
    EXPECT_EQ((*runs)[1].lcn, 20u);
    EXPECT_EQ((*runs)[2].vcn, 4u);
    EXPECT_EQ((*runs)[2].lcn, 30u);
    EXPECT_EQ(name_of(reader, *runs, 12), "far.txt");
    EXPECT_EQ(name_of(reader, *runs, 17), "farther.txt");
    EXPECT_EQ(name_of(reader, *runs, 24), "error: MFT virtual offset is outside data runs");
    EXPECT_EQ(*estimate_mft_record_count(reader, geometry_4k()), 24u);
    EXPECT_FALSE(count_mft_records(reader, geometry_4k())->assumed);
}

TEST(MftAccess, RangesSpanRunsAndRefuseSparseOrMissingOnes) {
    SyntheticVolume volume(600);
    const Bytes nine(CLUSTER, 9), five(CLUSTER, 5);
    volume.put(109 * CLUSTER, nine);
    volume.put(500 * CLUSTER, five);
    VolumeReader reader = volume.open();
    const std::vector<DataRun> runs = {{0, 100, 10, 100 * CLUSTER, 10 * CLUSTER},
                                       {10, 500, 5, 500 * CLUSTER, 5 * CLUSTER},
                                       {15, std::nullopt, 5, std::nullopt, 5 * CLUSTER}};
    Bytes buffer(8192);
    ASSERT_TRUE(read_mft_range(reader, 512, 8, runs, 36864, buffer));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4096), nine);
    EXPECT_EQ(Bytes(buffer.begin() + 4096, buffer.end()), five);

    EXPECT_EQ(read_mft_range(reader, 512, 8, runs, 20 * CLUSTER, buffer).error().detail,
              "MFT virtual offset is outside data runs");
    EXPECT_EQ(read_mft_range(reader, 512, 8, runs, 16 * CLUSTER, buffer).error().detail,
              "sparse $MFT data run is not readable");
    EXPECT_EQ(read_mft_range(reader, 512, 8, {}, 0, buffer).error().detail, "MFT virtual offset is outside data runs");
    EXPECT_TRUE(read_mft_range(reader, 512, 8, {}, 0, std::span<uint8_t>()));

    Bytes small(1023);
    EXPECT_EQ(read_mft_record(reader, geometry_4k(), runs, 0, small).error().detail, "MFT record buffer is too small");
}

// A data size in record 0 that the volume cannot hold is damage: the count falls
// back to the records the source holds from the $MFT's start, as when record 0
// gives no size at all, instead of a count that would have the scan visit trillions
// of records. A size the volume can hold is taken as it is, also past the end of a
// source cut short (a truncated image): its missing records are counted lost.
TEST(MftAccess, ADataSizePastTheSourceCountsWhatTheSourceHolds) {
    struct SizeCase {
        const char* name;
        NtfsBootSector boot;
        uint64_t data_size;
        uint64_t records;
        MftCountBasis basis;
    };
    const SizeCase cases[] = {
        {"24 records", geometry_4k(), 24 * RECORD, 24, MftCountBasis::DataSize},
        {"past the source of 256 KiB", geometry_4k(), 64 * CLUSTER + 1, 257, MftCountBasis::DataSize},
        {"the whole volume of 16 MiB", geometry_4k(), 4096 * CLUSTER, 16384, MftCountBasis::DataSize},
        {"one byte past the volume", geometry_4k(), 4096 * CLUSTER + 1, 240, MftCountBasis::SizeTooLarge},
        {"2^62 bytes", geometry_4k(), 1ULL << 62, 240, MftCountBasis::SizeTooLarge},
        {"2.9e18 bytes", geometry_4k(), 2866163969915047936ULL, 240, MftCountBasis::SizeTooLarge},
        {"past a volume of 32 KiB", geometry_4k(4, 64), 32768 + 1, 16, MftCountBasis::SizeTooLarge},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        SyntheticVolume volume(64);
        volume.put_record(4, 0, RecordBuilder().non_resident(0x80, "", hex_bytes("11 06 04"), c.data_size,
                                                             c.data_size).file_name(5, "$MFT").build());
        VolumeReader reader = volume.open();
        const auto count = count_mft_records(reader, c.boot);
        ASSERT_TRUE(count) << count.error().detail;
        EXPECT_EQ(count->records, c.records);
        EXPECT_EQ(count->basis, c.basis);
        const bool refused = c.basis == MftCountBasis::SizeTooLarge;
        EXPECT_EQ(count->cut_to_source, refused);
        EXPECT_EQ(count->claimed_bytes, refused ? c.data_size : 0);
        EXPECT_EQ(*estimate_mft_record_count(reader, c.boot), c.records);
    }
}

TEST(MftAccess, RecordZeroFailuresAndTheBitmapLoad) {
    SyntheticVolume volume(64);
    VolumeReader blank = volume.open();
    EXPECT_EQ(read_mft_data_runs(blank, geometry_4k()).error().detail, "MFT record 0 is not readable");
    // Record 0 unreadable: the assumed million records are cut to what fits from the
    // $MFT's start (cluster 4) to the end of the source or of the volume, whichever
    // comes first; a guess past the end would be a million failed reads.
    struct Assumed {
        const char* name;
        NtfsBootSector boot;
        uint64_t records;
    };
    const Assumed assumed[] = {
        {"source of 256 KiB, volume of 16 MiB", geometry_4k(), 240},
        {"volume of 32 KiB on that source", geometry_4k(4, 64), 16},
        {"$MFT in the last cluster", geometry_4k(63, 64 * 8), 4},
    };
    for (const Assumed& a : assumed) {
        SCOPED_TRACE(a.name);
        const auto count = count_mft_records(blank, a.boot);
        ASSERT_TRUE(count);
        EXPECT_EQ(count->records, a.records);
        EXPECT_TRUE(count->assumed);
        EXPECT_TRUE(count->cut_to_source);
        EXPECT_EQ(*estimate_mft_record_count(blank, a.boot), a.records);
    }

    // Record 0 without runs; record 6 ($Bitmap) with two clusters of bits, of which
    // the volume needs 64 clusters / 8 = 8 bytes. Record 0 gives no runs, so the
    // one-run layout at mft_lcn serves.
    SyntheticVolume with_bitmap(64);
    with_bitmap.put_record(4, 0, RecordBuilder().file_name(5, "$MFT").build());
    with_bitmap.put_record(5, 2, RecordBuilder().file_name(5, "$Bitmap").non_resident(0x80, "", hex_bytes("11 01 28"), 0, 4096).build());
    Bytes bits(CLUSTER, 0);
    for (int i = 0; i < 8; ++i) bits[i] = static_cast<uint8_t>(0x11 * (i + 1));
    with_bitmap.put(0x28 * CLUSTER, bits);
    VolumeReader reader = with_bitmap.open();
    EXPECT_EQ(read_mft_data_runs(reader, geometry_4k(4, 64 * 8)).error().detail, "$MFT data runs are not available");
    const auto bitmap = load_volume_bitmap(reader, geometry_4k(4, 64 * 8));
    ASSERT_TRUE(bitmap) << bitmap.error().detail;
    ASSERT_TRUE(*bitmap);
    EXPECT_EQ((*bitmap)->bits, Bytes(bits.begin(), bits.begin() + 8));
    EXPECT_EQ((*bitmap)->bytes_per_unit, CLUSTER);
    EXPECT_EQ((*bitmap)->start_offset, 0u);
}

// An $MFT position inside the source is taken; one at or past its end (up to the
// largest position 64 bits hold) is damage, told with the Invalid NTFS structure text.
TEST(MftAccess, AnMftPastTheSourcesEndIsRefused) {
    struct Case {
        uint64_t mft_lcn;
        bool taken;
    };
    const Case cases[] = {{4, true}, {7, true}, {8, false}, {1000, false}, {(1ULL << 51) + 1, false},
                          {(1ULL << 52) - 1, false}};
    for (const Case& c : cases) {
        SyntheticVolume volume(8);
        Bytes lcn(8);
        put64(lcn, 0, c.mft_lcn);
        volume.put(48, lcn);
        VolumeReader reader = volume.open();
        const auto boot = read_boot_sector(reader);
        EXPECT_EQ(boot.has_value(), c.taken) << c.mft_lcn;
        if (!boot) {
            // The text names the field and what it holds.
            const std::string text = fmt_recovery_error(boot.error());
            EXPECT_TRUE(text.starts_with("Invalid NTFS structure: $MFT starts past the end of the source: the NTFS boot "
                                         "sector's $MFT cluster (bytes 48-55) is " +
                                         std::to_string(c.mft_lcn) + ", which with "))
                << text;
        }
    }
}

TEST(MftAccess, BrokenGeometryIsRefusedBeforeAnyRead) {
    for (uint8_t spc : {uint8_t{0}, uint8_t{0x81}}) {
        SyntheticVolume volume(8, spc);
        VolumeReader reader = volume.open();
        const auto boot = read_boot_sector(reader);
        ASSERT_FALSE(boot);
        EXPECT_EQ(boot.error().kind, RecoveryErrorKind::InvalidNtfs);
    }
    SyntheticVolume huge_records(8, 8, -63);
    VolumeReader reader = huge_records.open();
    EXPECT_FALSE(read_boot_sector(reader));
    NtfsBootSector bad = geometry_4k();
    bad.clusters_per_file_record = -63;
    EXPECT_FALSE(read_mft_data_runs(reader, bad));
    EXPECT_FALSE(load_volume_bitmap(reader, bad));
    bad.sectors_per_cluster = 0;
    Bytes buffer(1024);
    EXPECT_FALSE(read_mft_record(reader, bad, {}, 0, buffer));
}

TEST(MftAccess, MetadataFileRunsStopAtTheWantedBytes) {
    SyntheticVolume volume(16);
    volume.put(8 * CLUSTER, Bytes(CLUSTER, 0xAB));
    VolumeReader reader = volume.open();
    MftRecord record;
    record.data_runs = {{0, 8, 1, 8 * CLUSTER, 1000}};
    EXPECT_EQ(read_metadata_file_runs(reader, record, 4096)->size(), 1000u);
    EXPECT_EQ(read_metadata_file_runs(reader, record, 10)->size(), 10u);
    record.data_runs.insert(record.data_runs.begin(), DataRun{0, std::nullopt, 1, std::nullopt, 4096});
    EXPECT_EQ(read_metadata_file_runs(reader, record, 10).error().detail, "sparse data run in NTFS metadata file");
    record.resident_data = Bytes{1, 2, 3};
    EXPECT_EQ(read_metadata_file_runs(reader, record, 2), (Bytes{1, 2}));
    // A hostile run far past the source fails at the read instead of allocating it.
    MftRecord hostile;
    hostile.data_runs = {{0, 1, 1ULL << 40, CLUSTER, 1ULL << 52}};
    EXPECT_FALSE(read_metadata_file_runs(reader, hostile, 1ULL << 52));
}

TEST(RecordQueries, SelectionsAndRecycleBinPrefixKeys) {
    MftRecord r;
    r.file_name = FileNameAttr{};
    r.file_name->parent_reference = 77;
    const auto key = [&](const char* name, const char* prefix) {
        r.file_name->name = name;
        return strip_name_prefix_key(r, prefix);
    };
    EXPECT_EQ(key("$IABC12.txt", "$I"), std::make_pair(uint64_t{77}, std::string("abc12.txt")));
    EXPECT_EQ(key("$iX", "$I"), std::make_pair(uint64_t{77}, std::string("x")));
    EXPECT_FALSE(key("$I", "$I"));
    EXPECT_FALSE(key("$RABC", "$I"));
    EXPECT_FALSE(key("\xC3\xA9x", "\xC3"));   // the prefix would end inside a character
    r.file_name->name = "$Rdoc.TXT";
    EXPECT_TRUE(name_has_prefix_ignore_case(r, "$r"));
    MftRecord unnamed;
    EXPECT_FALSE(name_has_prefix_ignore_case(unnamed, "$I"));

    std::vector<NtfsAttribute> streams(3);
    streams[0].name = "$J";
    streams[1].name = "$Max";
    streams[2].name = "$j";
    EXPECT_EQ(clone_named_attributes(streams, "$J").size(), 2u);
    EXPECT_EQ(select_named_attributes(streams, "$MAX").size(), 1u);

    std::vector<AttributeListEntry> entries = {{"$J", 0x80, 0, 40, 1}, {std::nullopt, 0x80, 0, 40, 1},
                                               {std::nullopt, 0x80, 8, 41, 1}, {"$J", 0x30, 0, 40, 1}};
    EXPECT_EQ(find_named_data_streams(entries, "$j").size(), 1u);
    const auto others = other_unnamed_data_attributes(entries, 40);
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others[0].base_reference, 41u);

    std::vector<MftRecord> records(3);
    records[0].record_number = 5;
    records[0].is_directory = true;
    records[1].record_number = 6;
    records[2].record_number = 5;
    EXPECT_EQ(collect_directory_records(records).size(), 1u);
    std::unordered_map<uint64_t, const MftRecord*> index;
    index_records_by_number(records, index);
    EXPECT_EQ(index.size(), 2u);
    EXPECT_EQ(index[5], &records[2]);
}

// The table lookup answers as the map does, dense or with far-flung numbers: the
// last record of a number wins, and numbers not in the list give null.
TEST(RecordQueries, RecordLookupMatchesTheMapDenseAndSparse) {
    struct Case {
        const char* what;
        std::vector<uint64_t> numbers;
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"dense with a repeat", {0, 1, 2, 5, 5, 9}},
        {"far-flung numbers use the map", {3, 1ULL << 40, 7, 3}},
    };
    for (const Case& c : cases) {
        std::vector<MftRecord> records(c.numbers.size());
        for (size_t i = 0; i < records.size(); ++i) records[i].record_number = c.numbers[i];
        std::unordered_map<uint64_t, const MftRecord*> map;
        index_records_by_number(records, map);
        const RecordLookup lookup(records);
        std::vector<uint64_t> probes = {0, 1, 4, 6, 10, 1ULL << 40, (1ULL << 40) + 1, UINT64_MAX};
        probes.insert(probes.end(), c.numbers.begin(), c.numbers.end());
        for (uint64_t n : probes) {
            const auto it = map.find(n);
            EXPECT_EQ(lookup.find(n), it == map.end() ? nullptr : it->second) << c.what << ", record " << n;
        }
    }
}

// Live files kept brief are found beside the whole records, dense or far-flung: a
// number both lists hold answers with the whole record, the plain find sees whole
// records only, and a brief one stands in with its number, sequence, state and name.
TEST(RecordQueries, RecordLookupAnswersFromWholeAndBriefRecords) {
    for (const uint64_t far : {uint64_t{40}, uint64_t{1} << 40}) {
        std::vector<MftRecord> records(2);
        records[0].record_number = 3;
        records[1].record_number = far;
        std::vector<BriefRecord> briefs(3);
        for (size_t i = 0; i < briefs.size(); ++i) {
            MftRecord live;
            live.record_number = i == 2 ? far : 5 + i;   // the last shares a whole record's number
            live.sequence_number = static_cast<uint16_t>(7 + i);
            live.in_use = true;
            if (i == 0) {
                live.file_name.emplace();
                live.file_name->name = "live-file-with-a-long-name.txt";
                live.file_name->parent_reference = 66;
                live.file_name->real_size = 1234;
            }
            briefs[i] = brief_of(std::move(live));
        }
        const RecordLookup lookup(records, briefs);
        const std::string where = "far record " + std::to_string(far);
        EXPECT_EQ(lookup.find_any(3).whole(), &records[0]) << where;
        EXPECT_EQ(lookup.find_any(far).whole(), &records[1]) << where;
        EXPECT_FALSE(lookup.find_any(4)) << where;
        EXPECT_FALSE(lookup.find_any(far + 1)) << where;
        EXPECT_EQ(lookup.find(5), nullptr) << where;
        std::optional<MftRecord> scratch;
        for (const uint64_t n : {uint64_t{5}, uint64_t{6}}) {
            const RecordRef found = lookup.find_any(n);
            ASSERT_TRUE(found) << where << ", record " << n;
            EXPECT_TRUE(found.in_use()) << where;
            EXPECT_FALSE(found.is_directory()) << where;
            const MftRecord* stand_in = found.whole_or_stand_in(scratch);
            ASSERT_NE(stand_in, nullptr) << where;
            EXPECT_EQ(stand_in->record_number, n) << where;
            EXPECT_EQ(stand_in->sequence_number, n + 2) << where;
            EXPECT_TRUE(stand_in->in_use) << where;
            EXPECT_EQ(stand_in->file_name.has_value(), n == 5) << where;
        }
        const MftRecord* named = lookup.find_any(5).whole_or_stand_in(scratch);
        ASSERT_TRUE(named->file_name);
        EXPECT_EQ(named->file_name->name, "live-file-with-a-long-name.txt");
        EXPECT_EQ(named->file_name->parent_reference, 66u);
        EXPECT_EQ(named->file_name->real_size, 1234u);
        EXPECT_EQ(lookup.find_any(far).whole_or_stand_in(scratch), &records[1]) << where;
    }
}

// The $MFT's run list is checked once, when it is read: a list whose runs are sparse,
// outside the volume, out of VCN order, mapping a cluster twice, starting elsewhere
// than the $MFT's cluster or too short for the data size is no layout to read by.
TEST(MftAccess, RunListsThatCannotBeTheMftsAreRefusedNamingTheRule) {
    // 16 MiB: 4096 clusters, the $MFT at cluster 4.
    const NtfsGeometry geometry = *validate_ntfs_geometry(geometry_4k());
    const auto run = [](uint64_t vcn, std::optional<uint64_t> lcn, uint64_t clusters) {
        return DataRun{vcn, lcn, clusters, lcn ? std::optional<uint64_t>(*lcn * CLUSTER) : std::nullopt,
                       clusters * CLUSTER};
    };
    struct Case {
        const char* name;
        std::vector<DataRun> runs;
        uint64_t covered;
        std::string refusal;   // empty: taken
    };
    const Case cases[] = {
        {"one run", {run(0, 4, 6)}, 24 * RECORD, ""},
        {"fragments, the last cluster of the volume", {run(0, 4, 2), run(2, 4095, 1), run(3, 20, 3)}, 0, ""},
        {"a gap where a piece was left out", {run(0, 4, 2), run(4, 30, 2)}, 0, ""},
        {"none", {}, 0, "$MFT data runs are not available"},
        {"sparse", {run(0, 4, 2), run(2, std::nullopt, 2)}, 0, "run 2 is sparse or starts before cluster 0"},
        {"no clusters", {run(0, 4, 2), run(2, 9, 0)}, 0, "run 2 maps no clusters"},
        {"past the volume", {run(0, 4, 2), run(2, 4095, 2)}, 0,
         "run 2, 2 clusters from cluster 4095, reaches past the volume's 4096 clusters"},
        {"64-bit end", {run(0, 4, 2), run(2, UINT64_MAX - 1, 3)}, 0,
         "run 2, 3 clusters from cluster 18446744073709551614, reaches past the volume's 4096 clusters"},
        {"first VCN not 0", {run(5, 4, 2)}, 0, "the first run starts at VCN 5, not at 0"},
        {"VCNs overlap", {run(0, 4, 4), run(2, 40, 2)}, 0,
         "run 2 starts at VCN 2, inside the runs before it (which reach VCN 4)"},
        {"elsewhere than the $MFT's cluster", {run(0, 5, 2)}, 0,
         "the first run starts at cluster 5, not at the $MFT's cluster 4 that the boot sector gives"},
        {"clusters mapped twice", {run(0, 4, 4), run(4, 6, 2)}, 0, "run 1 and run 2 both map cluster 6"},
        {"a repeated run", {run(0, 4, 1), run(1, 9, 1), run(2, 4, 1)}, 0, "run 1 and run 3 both map cluster 4"},
        {"short of the data size", {run(0, 4, 6)}, 24 * RECORD + 1,
         "the runs map 24576 bytes, less than the $MFT's data size of 24577 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto checked = check_mft_runs(c.runs, geometry, 4, c.covered);
        if (c.refusal.empty()) {
            EXPECT_TRUE(checked) << checked.error().detail;
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().kind, RecoveryErrorKind::InvalidNtfs);
            EXPECT_EQ(checked.error().detail, c.refusal);
        }
    }
}
