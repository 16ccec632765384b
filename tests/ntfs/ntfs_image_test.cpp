// The NTFS parsers against real volumes written by ntfs-3g, with The Sleuth Kit as
// the reference: every record that fls lists parses to the same name and parent,
// with the size and clusters istat shows, and the content icat gives comes out of
// our runs (and our LZNT1 for compressed files).
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "ntfs/lznt1.h"
#include "ntfs/mft_access.h"
#include "ntfs/stream_pieces.h"
#include "support/fixtures.h"

using namespace vtr;

namespace {

// One attribute of `istat`'s "Attributes:" list.
struct IstatAttribute {
    uint32_t type = 0;
    uint32_t id = 0;
    std::string name;   // "N/A" when unnamed
    bool resident = false;
    uint64_t size = 0;
    uint64_t initialized_size = 0;
    std::vector<uint64_t> clusters;   // 0 stands for a sparse cluster, or one past the initialized size
};

// What istat shows of one record: the header's sequence number and the attributes.
struct IstatRecord {
    std::optional<uint16_t> sequence;
    std::vector<IstatAttribute> attributes;
};

IstatRecord istat_record(const std::string& image, uint64_t record) {
    IstatRecord shown;
    std::vector<IstatAttribute>& attributes = shown.attributes;
    const auto out = test::command_output("istat " + test::shell_quote(image) + " " + std::to_string(record));
    if (!out) return shown;
    std::istringstream lines(*out);
    std::string line;
    bool in_list = false;
    while (std::getline(lines, line)) {
        // "Entry: 64        Sequence: 2"
        if (line.rfind("Entry: ", 0) == 0 && line.find("Sequence: ") != std::string::npos) {
            shown.sequence = static_cast<uint16_t>(std::stoul(line.substr(line.find("Sequence: ") + 10)));
            continue;
        }
        if (line.rfind("Attributes:", 0) == 0) {
            in_list = true;
            continue;
        }
        if (!in_list) continue;
        if (line.rfind("Type: ", 0) == 0) {
            IstatAttribute a;
            const size_t open = line.find('(');
            a.type = static_cast<uint32_t>(std::stoul(line.substr(open + 1)));
            a.id = static_cast<uint32_t>(std::stoul(line.substr(line.find('-', open) + 1)));
            const size_t name_at = line.find("Name: ") + 6;
            a.name = line.substr(name_at, line.find("   ", name_at) - name_at);
            a.resident = line.find("Non-Resident") == std::string::npos;
            a.size = std::stoull(line.substr(line.find("size: ") + 6));
            const size_t initialized = line.find("init_size: ");
            a.initialized_size = initialized == std::string::npos ? a.size : std::stoull(line.substr(initialized + 11));
            attributes.push_back(a);
        } else if (!attributes.empty()) {
            std::istringstream numbers(line);
            uint64_t cluster;
            while (numbers >> cluster) attributes.back().clusters.push_back(cluster);
        }
    }
    return shown;
}

std::vector<IstatAttribute> istat_attributes(const std::string& image, uint64_t record) {
    return istat_record(image, record).attributes;
}

// A record with the pieces its attribute list spreads over extension records
// gathered in: the name, the unnamed $DATA runs in VCN order and the named streams.
struct AssembledRecord {
    MftRecord base;
    std::optional<FileNameAttr> file_name;
    std::vector<DataRun> data_runs;
    uint64_t data_size = 0;
    std::vector<NtfsAttribute> streams;
};

class Volume {
public:
    explicit Volume(const std::string& image) {
        VolumeInfo info;
        info.id = image;
        info.is_read_only_scan_supported = true;
        auto opened = open_volume_reader(info);
        EXPECT_TRUE(opened);
        reader_.emplace(std::move(*opened));
        auto parsed = read_boot_sector(*reader_);
        EXPECT_TRUE(parsed);
        boot = *parsed;
        auto mft = read_mft_data_runs(*reader_, boot);
        EXPECT_TRUE(mft);
        mft_runs = *mft;
    }

    VolumeReader& reader() { return *reader_; }

    std::optional<MftRecord> record(uint64_t n) {
        Bytes buffer(file_record_size(boot));
        auto parsed = read_mft_record(*reader_, boot, mft_runs, n, buffer);
        EXPECT_TRUE(parsed) << "record " << n << ": " << parsed.error().detail;
        return parsed ? *parsed : std::nullopt;
    }

    AssembledRecord assemble(uint64_t n) {
        AssembledRecord out;
        out.base = *record(n);
        out.file_name = out.base.file_name;
        out.data_size = out.base.data_size;
        out.streams = out.base.attributes;
        std::vector<AttributeListEntry> list = out.base.attribute_list;
        if (list.empty() && !out.base.attribute_list_runs.empty()) {
            MftRecord holder;
            holder.data_runs = out.base.attribute_list_runs;
            list = parse_attribute_list(*read_metadata_file_runs(*reader_, holder, out.base.attribute_list_size));
        }
        std::vector<NtfsAttribute> pieces(1);
        pieces[0].runs = out.base.data_runs;
        std::set<uint64_t> seen = {n};
        for (const AttributeListEntry& entry : list) {
            if (!seen.insert(entry.base_reference).second) continue;
            const auto extension = record(entry.base_reference);
            if (!extension) continue;
            if (!out.file_name) out.file_name = extension->file_name;
            NtfsAttribute piece;
            piece.runs = extension->data_runs;
            pieces.push_back(piece);
            out.data_size = std::max(out.data_size, extension->data_size);
            out.streams.insert(out.streams.end(), extension->attributes.begin(), extension->attributes.end());
        }
        out.data_runs = merge_attribute_list_runs("", std::move(pieces)).runs;
        return out;
    }

    // Every cluster of the runs, 0 for a sparse one (istat's notation).
    static std::vector<std::optional<uint64_t>> clusters_of(const std::vector<DataRun>& runs) {
        std::vector<std::optional<uint64_t>> clusters;
        for (const DataRun& run : runs)
            for (uint64_t i = 0; i < run.clusters; ++i)
                clusters.push_back(run.lcn ? std::optional<uint64_t>(*run.lcn + i) : std::nullopt);
        return clusters;
    }

    Bytes read_cluster(std::optional<uint64_t> lcn) {
        Bytes cluster(bytes_per_cluster(boot), 0);
        if (lcn) {
            EXPECT_TRUE(read_volume_at(*reader_, *lcn * cluster.size(), cluster));
        }
        return cluster;
    }

    // The stream's bytes: clusters in order (sparse ones as zeros), or, for a
    // compressed stream, each compression unit decompressed when it holds fewer
    // allocated clusters than it spans.
    Bytes content(const std::vector<DataRun>& runs, uint64_t size, uint16_t compression_unit) {
        const auto clusters = clusters_of(runs);
        const size_t unit = compression_unit == 0 ? 1 : size_t{1} << compression_unit;
        const size_t cluster_bytes = bytes_per_cluster(boot);
        Bytes out;
        for (size_t first = 0; first < clusters.size() && out.size() < size; first += unit) {
            const size_t end = std::min(first + unit, clusters.size());
            Bytes stored;
            size_t located = 0;
            for (size_t c = first; c < end; ++c) {
                if (clusters[c]) ++located;
                if (clusters[c] || unit == 1) {
                    const Bytes bytes = read_cluster(clusters[c]);
                    stored.insert(stored.end(), bytes.begin(), bytes.end());
                }
            }
            if (unit > 1 && located > 0 && located < end - first) {
                auto plain = lznt1_decompress(stored, (end - first) * cluster_bytes);
                EXPECT_TRUE(plain) << plain.error().detail;
                stored = plain ? *plain : Bytes{};
            }
            stored.resize((end - first) * cluster_bytes, 0);
            out.insert(out.end(), stored.begin(), stored.end());
        }
        out.resize(std::min<uint64_t>(out.size(), size));
        return out;
    }

    NtfsBootSector boot;
    std::vector<DataRun> mft_runs;

private:
    std::optional<VolumeReader> reader_;
};

// Our runs in istat's notation: every cluster, 0 for a sparse one and for one that
// starts past the initialized size (istat still shows the cluster that starts
// exactly there: an $MFT whose size is a whole number of clusters shows one more).
std::vector<uint64_t> istat_clusters(const std::vector<DataRun>& runs, uint64_t initialized_size,
                                     uint64_t cluster_bytes) {
    const uint64_t shown = initialized_size / cluster_bytes + 1;
    std::vector<uint64_t> clusters;
    for (const auto& c : Volume::clusters_of(runs)) clusters.push_back(clusters.size() < shown ? c.value_or(0) : 0);
    return clusters;
}

std::string parent_path(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

// `edited`: records were changed behind the file system's back (freed by hand), so a
// directory entry may still name a record that is no longer in use.
// `deleted_compared`, when given, counts the deleted records compared (sequence
// number included).
void check_image(const std::string& image, size_t bulk_stride, bool edited = false,
                 size_t* deleted_compared = nullptr) {
    VTR_REQUIRE_TOOL("fls");
    const auto listed = test::tsk_list(image, "");
    ASSERT_TRUE(listed);
    std::map<std::string, uint64_t> folder_records = {{"/", 5}};
    std::map<uint64_t, std::set<std::pair<std::string, uint64_t>>> names_of;
    for (const auto& e : *listed)
        if (e.is_folder()) folder_records[e.path] = e.inode();
    for (const auto& e : *listed) {
        if (e.path.rfind("/$OrphanFiles", 0) == 0) continue;
        const std::string path = e.path.substr(0, e.path.find(':', e.path.rfind('/')));
        names_of[e.inode()].insert({path.substr(path.rfind('/') + 1), folder_records[parent_path(path)]});
    }

    // Folders of many alike files (fillers, records made to grow the $MFT) are
    // sampled: every `bulk_stride`-th entry.
    std::map<std::string, size_t> children;
    for (const auto& e : *listed) ++children[parent_path(e.path)];

    Volume volume(image);
    size_t compared = 0, bulk_seen = 0, compressed = 0, extended = 0, sequences_checked = 0, deleted_sequences = 0;
    for (const auto& e : *listed) {
        if (e.path.rfind("/$OrphanFiles", 0) == 0 || e.type == "V/V") continue;
        if (children[parent_path(e.path)] > 40 && bulk_seen++ % bulk_stride != 0) continue;
        SCOPED_TRACE(e.path + " (" + e.address + ")");
        const uint64_t n = e.inode();
        const AssembledRecord r = volume.assemble(n);
        ASSERT_TRUE(r.file_name);
        if (!edited) {
            EXPECT_EQ(r.base.in_use, !e.deleted);
        }
        EXPECT_EQ(names_of[n].count({r.file_name->name, r.file_name->parent_reference}), 1u)
            << "our name " << r.file_name->name << " under " << r.file_name->parent_reference;
        extended += r.base.attribute_list.size() + r.base.attribute_list_runs.size() > 0;

        // The attribute fls names: "record-type-id".
        const size_t dash = e.address.find('-');
        if (dash == std::string::npos) continue;
        const uint32_t type = static_cast<uint32_t>(std::stoul(e.address.substr(dash + 1)));
        const uint32_t id = static_cast<uint32_t>(std::stoul(e.address.substr(e.address.rfind('-') + 1)));
        if (type != 0x80) continue;
        const IstatRecord shown = istat_record(image, n);
        // Deleting bumps the sequence number; the header value is what both read.
        ASSERT_TRUE(shown.sequence);
        EXPECT_EQ(r.base.sequence_number, *shown.sequence);
        ++sequences_checked;
        deleted_sequences += e.deleted;
        const auto& attributes = shown.attributes;
        const auto reference = std::find_if(attributes.begin(), attributes.end(),
                                            [&](const IstatAttribute& a) { return a.type == type && a.id == id; });
        ASSERT_NE(reference, attributes.end());

        std::vector<DataRun> runs = r.data_runs;
        uint64_t size = r.data_size;
        std::optional<Bytes> value = r.base.resident_data;
        uint16_t unit = r.base.compression_unit;
        if (reference->name != "N/A") {
            const auto stream = std::find_if(r.streams.begin(), r.streams.end(),
                                             [&](const NtfsAttribute& s) { return s.name == reference->name; });
            ASSERT_NE(stream, r.streams.end()) << reference->name;
            runs = stream->runs;
            size = stream->size;
            value = stream->value;
            unit = 0;
        }
        EXPECT_EQ(size, reference->size);
        EXPECT_EQ(value.has_value(), reference->resident);
        if (!reference->resident) {
            // istat shows none at all for a stream that is sparse throughout.
            const uint64_t cluster_bytes = bytes_per_cluster(volume.boot);
            std::vector<uint64_t> ours = istat_clusters(runs, reference->initialized_size, cluster_bytes);
            // For a compressed stream istat stops at the data size; the rest of the last
            // compression unit can only be sparse.
            if (unit != 0) {
                const size_t keep = static_cast<size_t>((size + cluster_bytes - 1) / cluster_bytes);
                EXPECT_TRUE(std::all_of(ours.begin() + std::min(keep, ours.size()), ours.end(), [](uint64_t c) { return c == 0; }));
                ours.resize(std::min(keep, ours.size()));
            }
            if (reference->clusters.empty()) ours.erase(std::remove(ours.begin(), ours.end(), 0u), ours.end());
            EXPECT_EQ(ours, reference->clusters);
        }
        if (size > (8u << 20)) continue;   // $BadClus:$Bad and the like: all sparse
        const auto icat = test::tsk_read(image, e.address, e.deleted);
        ASSERT_TRUE(icat);
        const Bytes ours = value ? *value : volume.content(runs, size, unit);
        EXPECT_EQ(test::sha256_hex(ours), test::sha256_hex(*icat)) << "content differs, size " << size;
        compressed += unit != 0;
        ++compared;
    }
    EXPECT_GT(compared, 10u);
    EXPECT_GE(sequences_checked, compared);
    ::testing::Test::RecordProperty("compared", static_cast<int>(compared));
    ::testing::Test::RecordProperty("compressed", static_cast<int>(compressed));
    ::testing::Test::RecordProperty("with_attribute_list", static_cast<int>(extended));
    if (deleted_compared != nullptr) *deleted_compared = deleted_sequences;
}

// The $MFT's runs, the record count and the cluster bitmap against istat and icat.
void check_mft_and_bitmap(const std::string& image) {
    VTR_REQUIRE_TOOL("istat");
    Volume volume(image);
    const auto mft = istat_attributes(image, 0);
    const auto data = std::find_if(mft.begin(), mft.end(), [](const IstatAttribute& a) { return a.type == 0x80; });
    ASSERT_NE(data, mft.end());
    std::vector<uint64_t> ours = istat_clusters(volume.mft_runs, data->initialized_size, bytes_per_cluster(volume.boot));
    ours.resize(std::min(ours.size(), data->clusters.size()));
    EXPECT_EQ(ours, data->clusters);
    const uint64_t record_bytes = file_record_size(volume.boot);
    EXPECT_EQ(*estimate_mft_record_count(volume.reader(), volume.boot), (data->size + record_bytes - 1) / record_bytes);

    const auto bitmap = load_volume_bitmap(volume.reader(), volume.boot);
    ASSERT_TRUE(bitmap && *bitmap);
    const auto reference = test::tsk_read(image, "6");
    ASSERT_TRUE(reference);
    const uint64_t clusters = volume.boot.total_sectors / volume.boot.sectors_per_cluster;
    EXPECT_EQ((*bitmap)->bits.size(), (clusters + 7) / 8);
    EXPECT_EQ(std::string((*bitmap)->bits.begin(), (*bitmap)->bits.end()),
              reference->substr(0, (*bitmap)->bits.size()));
    EXPECT_EQ((*bitmap)->bytes_per_unit, bytes_per_cluster(volume.boot));
}

}  // namespace

TEST(NtfsImage, BasicVolumeMatchesTheSleuthKit) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-basic.img");
    size_t deleted = 0;
    check_image(image, 1, false, &deleted);
    EXPECT_GT(deleted, 0u);
}

TEST(NtfsImage, FeaturesVolumeMatchesTheSleuthKit) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-features.img");
    size_t deleted = 0;
    check_image(image, 50, false, &deleted);
    EXPECT_GT(deleted, 0u);
}

TEST(NtfsImage, MftRunsRecordCountAndBitmapMatchTheVolume) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-features.img");
    check_mft_and_bitmap(image);
}

// A $MFT whose runs continue in extension records: every record fls lists, also
// those that only the extension runs reach, reads back as The Sleuth Kit sees it.
TEST(NtfsImage, MftSpreadOverExtensionRecordsIsFollowed) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-mft-extents.img");
    check_mft_and_bitmap(image);
    check_image(image, 25);

    // Without following the attribute list, the records past record 0's own runs
    // would be lost: make sure the image has such records and fls lists them.
    Volume volume(image);
    Bytes record_zero(1024);
    ASSERT_TRUE(read_mft_range(volume.reader(), 512, 8, volume.mft_runs, 0, record_zero));
    const auto base = parse_file_record(record_zero, 0, volume.boot);
    ASSERT_TRUE(base && *base);
    uint64_t base_bytes = 0;
    for (const DataRun& run : (*base)->data_runs) base_bytes += run.byte_len;
    const auto listed = test::tsk_list(image, "");
    ASSERT_TRUE(listed);
    const size_t beyond = std::count_if(listed->begin(), listed->end(),
                                        [&](const test::TskEntry& e) { return e.inode() * 1024 >= base_bytes; });
    EXPECT_GT(beyond, 100u) << "record 0 alone covers " << base_bytes << " bytes";
}

// 4096-byte sectors: every FILE record and index block is 4096 bytes with a single
// update-sequence stride, and files of a few KiB stay resident in their record.
TEST(NtfsImage, FourKibSectorVolumeWithFourKibRecordsMatchesTheSleuthKit) {
    VTR_REQUIRE_FIXTURE(image, "ntfs-4k-records.img");
    {
        Volume volume(image);
        EXPECT_EQ(volume.boot.bytes_per_sector, 4096);
        EXPECT_EQ(file_record_size(volume.boot), 4096u);
        EXPECT_EQ(bytes_per_cluster(volume.boot), 4096u);
        // Records 71 and 77 (notes.txt, draft-deleted.txt) hold 2500 bytes resident.
        size_t resident_kib = 0;
        for (uint64_t n = 64; n < 100; ++n) {
            const auto r = volume.record(n);
            if (r && r->resident_data && r->resident_data->size() > 2000) ++resident_kib;
        }
        EXPECT_EQ(resident_kib, 2u);
    }
    check_mft_and_bitmap(image);
    size_t deleted = 0;
    check_image(image, 1, false, &deleted);
    EXPECT_GT(deleted, 0u);
}

TEST(NtfsImage, ScanAndFormattedVolumesMatchTheSleuthKit) {
    for (const char* name : {"ntfs-scan.img", "ntfs-formatted.img", "ntfs-carried-records.img"}) {
        SCOPED_TRACE(name);
        const auto image = test::fixture_path_if_built(name);
        if (!image) continue;
        check_image(*image, 100, std::string_view(name) == "ntfs-scan.img");
    }
}
