// Real files holding real files, five deep (a stored ZIP holding a stored ZIP of
// PDFs, each PDF four photo pages, each photo carrying its thumbnail), packed with no
// gap at 512-byte boundaries, in free runs that end where the files end: every
// archive, document and photo is carved whole, and no start runs out of work. With
// one allowance of six units a byte for the whole run, the packed PDFs of photos
// cost about that much, and the last photo came back long and cut short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "carve/hit_reader.h"
#include "carve/range_carving.h"
#include "carve/signature_table.h"
#include "carve_test_support.h"
#include "disk/byte_source.h"

namespace vtr {
namespace {

struct Nested {
    std::map<std::string, Bytes> files;
    explicit Nested(const std::string& table) {
        const std::string folder = table.substr(0, table.size() - 4);
        for (const test::CarveEntry& e : test::read_carve_table(table, false))
            files[e.name] = test::read_whole_file(folder + "/" + e.name);
    }
};

// Every place in `volume` where `file` lies whole.
std::vector<uint64_t> places(ByteView volume, const Bytes& file) {
    std::vector<uint64_t> out;
    const uint8_t* const end = volume.data() + volume.size();
    for (const uint8_t* at = volume.data();;) {
        at = std::search(at, end, file.begin(), file.end());
        if (at == end) break;
        out.push_back(static_cast<uint64_t>(at - volume.data()));
        ++at;
    }
    return out;
}

// Carves the volume's bytes [0, free) as one free run (the rest allocated).
RangeCarveOutcome carve_run(const Bytes& volume, uint64_t free) {
    MemorySource source{ByteView(volume)};
    const uint64_t clusters = volume.size() / 512;
    AllocationBitmap bitmap = new_allocation_bitmap(clusters, 512, 0, false);
    for (uint64_t c = free / 512; c < clusters; ++c) set_unit_allocated(bitmap, c, true);
    CarveSettings settings;
    settings.signature_range = volume.size();
    test::QuietOutlet outlet;
    auto outcome = carve_ranges(CarveSourceView{source, volume.size(), {}}, {ByteRange{0, free}}, bitmap, settings,
                                CancelFlag{}, outlet, 0);
    EXPECT_TRUE(outcome.has_value());
    return outcome ? std::move(*outcome) : RangeCarveOutcome{};
}

// Every copy of every named file in the run's bytes is one candidate of its own length.
size_t expect_whole(const Nested& nested, const Bytes& volume, uint64_t free, const std::vector<std::string>& names) {
    const RangeCarveOutcome outcome = carve_run(volume, free);
    EXPECT_EQ(outcome.cut_short_hits, 0u);
    // With a clear margin: the files' walks cost under an eighth of what their starts
    // were allowed. One allowance of six units a byte for the run left them about one
    // unit a byte to spare.
    EXPECT_LE(8 * outcome.length_rule_work, outcome.length_rule_allowance)
        << outcome.length_rule_work << " units of work over " << free << " bytes";
    // What they draw from their cell's shared allowance (the starts an earlier start
    // of their format looked at: packed documents, each searched into by the one
    // before it for an update of itself) stays under an eighth of it. When a search
    // or scan marked the whole block it read, every photo packed after another was
    // on it too, and the files drew nearly a third.
    EXPECT_LE(8 * outcome.shared_work, WORK_PER_CELL_BYTE * volume.size())
        << outcome.shared_work << " units drawn from the shared allowance";
    std::map<uint64_t, std::pair<uint64_t, std::string>> listed;  // start -> size, extension
    for (const CarvedHit& hit : outcome.hits)
        listed[hit.start] = {hit.size, std::string(signature_table()[hit.row].extension)};
    size_t checked = 0;
    for (const std::string& name : names) {
        const Bytes& bytes = nested.files.at(name);
        const std::string extension = name.substr(name.rfind('.') + 1);
        for (const uint64_t at : places(ByteView(volume).clamp(0, static_cast<size_t>(free)), bytes)) {
            SCOPED_TRACE(name + " at " + std::to_string(at));
            const auto it = listed.find(at);
            EXPECT_NE(it, listed.end());
            if (it != listed.end()) {
                EXPECT_EQ(it->second, std::make_pair(static_cast<uint64_t>(bytes.size()), extension));
            }
            ++checked;
        }
    }
    return checked;
}

TEST(NestedFiles, FilesInsideFilesAreCarvedWholeInTheTightestRuns) {
    VTR_REQUIRE_FIXTURE(table, "nested-files.tsv");
    const Nested nested(table);
    ASSERT_TRUE(nested.files.count("outer.zip"));
    std::vector<std::string> inside;  // what the archives hold, down to the photos
    for (int d = 1; d <= 8; ++d) inside.push_back("doc" + std::to_string(d) + ".pdf");
    for (int p = 1; p <= 32; ++p) inside.push_back("photo" + std::to_string(p) + ".jpg");
    // The archive alone in a run that ends where it ends. The inner archive is held
    // by the outer one, as an entry of it.
    {
        SCOPED_TRACE("the archive alone");
        Bytes volume = nested.files.at("outer.zip");
        const uint64_t free = (volume.size() + 511) / 512 * 512;
        volume.resize(free + 65536, 0xEE);
        std::vector<std::string> names = inside;
        names.push_back("outer.zip");
        // The outer archive, each PDF, each photo in a PDF and photo1 stored whole.
        EXPECT_EQ(expect_whole(nested, volume, free, names), 1u + 8 + 32 + 1);
    }
    // The archive, then every PDF and photo alone, each packed against the one before;
    // the run ends where the last photo ends.
    {
        SCOPED_TRACE("packed");
        Bytes volume;
        std::vector<std::string> order{"outer.zip"};
        order.insert(order.end(), inside.begin(), inside.end());
        for (const std::string& name : order) {
            volume.resize((volume.size() + 511) / 512 * 512);
            const Bytes& bytes = nested.files.at(name);
            volume.insert(volume.end(), bytes.begin(), bytes.end());
        }
        const uint64_t free = (volume.size() + 511) / 512 * 512;
        volume.resize(free + 65536, 0xEE);
        std::vector<std::string> names = inside;
        names.push_back("outer.zip");
        EXPECT_EQ(expect_whole(nested, volume, free, names), 1u + 8 * 2 + 32 * 3 + 1);
    }
}

}  // namespace
}  // namespace vtr
