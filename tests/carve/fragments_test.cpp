/*
 * Builds a noise volume in memory for each fixture, splits the file around an allocated stretch,
 * carves the free extents and checks the candidates by id. The bitmap and the copied bytes must
 * describe the same layout, since the carver gets its extents from the bitmap alone.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "carve/range_carving.h"
#include "carve_test_support.h"

namespace vtr {
namespace {

class NullOutlet final : public WorkerOutlet {
public:
    void progress(uint64_t, uint64_t) override {}
    void batch(std::vector<RecoverableFile>) override {}
};

// A JPEG or ZIP whose first part fills a free run, with the rest after one
// allocated stretch: the one-segment candidate is cut at the run with the note, and
// the "-frag" candidate's two runs read back the whole file.
TEST(CarveFragments, TwoSegmentCandidatesReadBackTheFile) {
    VTR_REQUIRE_FIXTURE(table, "carving-files.tsv");
    // Dropping the four characters of ".tsv" leaves the fixture folder's path.
    const std::string folder = table.substr(0, table.size() - 4);
    for (const char* name : {"photo.jpg", "archive.zip"}) {
        SCOPED_TRACE(name);
        const Bytes file = test::read_whole_file(folder + "/" + name);
        const uint64_t start = 64 * 1024;
        // The file must be longer than this, or the unsigned size of the second copy below would
        // wrap around.
        const uint64_t first = 100 * 1024;
        const uint64_t gap = 64 * 1024;
        Bytes volume = test::noise(4 << 20, 5);
        std::memcpy(volume.data() + start, file.data(), first);
        std::memcpy(volume.data() + start + first + gap, file.data() + first, file.size() - first);
        AllocationBitmap bitmap = new_allocation_bitmap(volume.size() / 4096, 4096, 0, false);
        // Units 41 to 56 (bytes 167,936 up to 233,472) become allocated, exactly the gap between
        // the two parts.
        for (uint64_t u = (start + first) / 4096; u < (start + first + gap) / 4096; ++u) set_unit_allocated(bitmap, u, true);
        MemorySource source{ByteView(volume)};
        CarveSettings settings;
        settings.signature_range = volume.size();
        NullOutlet outlet;
        auto outcome = carve_ranges(CarveSourceView{source, volume.size(), {}}, list_unallocated_extents(bitmap, volume.size()),
                                    bitmap, settings, CancelFlag{}, outlet, 0);
        ASSERT_TRUE(outcome.has_value());
        const std::string ext = std::string(name).substr(std::string(name).rfind('.') + 1);
        // Ids carry the start's byte offset, as in "sig-jpg-65536".
        const std::string id = "sig-" + ext + "-" + std::to_string(start);
        const RecoverableFile* whole = nullptr;
        const RecoverableFile* frag = nullptr;
        // Kept in a local because whole and frag point into it.
        const auto files = carved_files(*outcome);
        for (const auto& f : files) {
            if (f.id == id) whole = &f;
            if (f.id == id + "-frag") frag = &f;
        }
        ASSERT_TRUE(whole && frag);
        // The free run ends 100 KiB after the start, so the cut size equals the first part.
        EXPECT_EQ(whole->size, first);
        EXPECT_EQ(frag->quality, RecoveryQuality::OverwrittenRisk);
        ASSERT_EQ(frag->data_runs.size(), 2u);
        EXPECT_EQ(frag->size, file.size());
        Bytes joined;
        for (const DataRun& run : frag->data_runs)
            joined.insert(joined.end(), volume.begin() + static_cast<ptrdiff_t>(*run.byte_offset),
                          volume.begin() + static_cast<ptrdiff_t>(*run.byte_offset + run.byte_len));
        // Comparing bytes also catches runs that are swapped or shifted, which the size check
        // would miss.
        EXPECT_EQ(joined, file);
    }
}

}  // namespace
}  // namespace vtr
