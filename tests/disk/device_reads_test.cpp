// Reads through the device path rules (whole 4096-byte blocks), on files under
// /dev/shm: a path in the device tree that is still an ordinary file, so no real
// device is ever touched.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "disk/partition_listing.h"
#include "disk/volume_reader.h"
#include "sector_bytes.h"
#include "temp_files.h"

namespace vtr {
namespace {

class ShmFile {
public:
    explicit ShmFile(const std::vector<uint8_t>& bytes) {
        std::string pattern = "/dev/shm/vtr-disk-XXXXXX";
        int fd = ::mkstemp(pattern.data());
        if (fd < 0) return;
        ::close(fd);
        path_ = pattern;
        test::write_file(path_, bytes);
    }
    ~ShmFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

#define REQUIRE_SHM(file) \
    if ((file).path().empty()) GTEST_SKIP() << "/dev/shm is not writable here"

TEST(DeviceReads, UnalignedRequestsReturnExactlyTheirBytes) {
    const auto data = test::patterned_bytes(3 * 4096 + 512);  // ends inside a block
    ShmFile file(data);
    REQUIRE_SHM(file);
    ASSERT_TRUE(is_device_path(file.path()));

    struct Case { uint64_t read_offset; uint64_t offset; size_t length; };
    const Case cases[] = {
        {0, 100, 10}, {0, 3000, 4000}, {0, 4096, 8192}, {1024, 0, 512}, {0, 12288, 512}, {0, 12700, 100}, {0, 4096, 0}};
    for (const auto& c : cases) {
        VolumeInfo v = raw_source_volume(file.path());
        v.read_offset = c.read_offset;
        auto reader = open_volume_reader(v);
        ASSERT_TRUE(reader.has_value());
        ASSERT_TRUE(reader->is_device());
        auto got = read_volume_bytes(*reader, c.offset, c.length);
        ASSERT_TRUE(got.has_value()) << c.offset << ": " << fmt_recovery_error(got.error());
        const auto from = data.begin() + static_cast<long>(c.read_offset + c.offset);
        EXPECT_EQ(*got, Bytes(from, from + static_cast<long>(c.length))) << c.offset;
    }
}

TEST(DeviceReads, LargeUnalignedRequests) {
    const auto data = test::patterned_bytes(3 * 1048576);
    ShmFile file(data);
    REQUIRE_SHM(file);
    auto reader = open_volume_reader(raw_source_volume(file.path()));
    ASSERT_TRUE(reader.has_value());
    for (int round = 0; round < 2; ++round) {  // a large window, then a small one again
        auto large = read_volume_bytes(*reader, 100, 2 * 1048576 + 5);
        ASSERT_TRUE(large.has_value());
        EXPECT_EQ(*large, Bytes(data.begin() + 100, data.begin() + 100 + 2 * 1048576 + 5));
        auto small = read_volume_bytes(*reader, 5000, 700);
        ASSERT_TRUE(small.has_value());
        EXPECT_EQ(*small, Bytes(data.begin() + 5000, data.begin() + 5700));
    }
}

// Threads of one pass share one reader: unaligned device reads from several threads
// at once each get exactly their own bytes, whichever of them holds the reused window.
TEST(DeviceReads, OneReaderServesReadsFromSeveralThreadsAtOnce) {
    const auto data = test::patterned_bytes(256 * 1024);
    ShmFile file(data);
    REQUIRE_SHM(file);
    auto reader = open_volume_reader(raw_source_volume(file.path()));
    ASSERT_TRUE(reader.has_value());
    constexpr int THREADS = 4;
    constexpr uint64_t READS = 400;
    std::vector<uint64_t> mismatches(THREADS, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            for (uint64_t i = 0; i < READS; ++i) {
                // Offsets and lengths differ per thread and read, none of them aligned.
                const uint64_t offset = (i * 7919 + static_cast<uint64_t>(t) * 104729) % (data.size() - 9000) + 1;
                const size_t length = 1 + (i * 31 + static_cast<size_t>(t) * 977) % 8191;
                auto got = read_volume_bytes(*reader, offset, length);
                if (!got || *got != Bytes(data.begin() + static_cast<long>(offset),
                                          data.begin() + static_cast<long>(offset + length)))
                    ++mismatches[static_cast<size_t>(t)];
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<uint64_t>(THREADS, 0));
}

TEST(DeviceReads, FailOnlyWhenTheRequestPassesTheEnd) {
    ShmFile file(test::patterned_bytes(3 * 4096 + 512));
    REQUIRE_SHM(file);
    auto reader = open_volume_reader(raw_source_volume(file.path()));
    ASSERT_TRUE(reader.has_value());
    auto past = read_volume_bytes(*reader, 12288, 513);
    ASSERT_FALSE(past.has_value());
    EXPECT_EQ(fmt_recovery_error(past.error()), "I/O error: failed to fill whole buffer");
    EXPECT_TRUE(read_volume_bytes(*reader, 12288 + 511, 1).has_value());

    VolumeInfo high = raw_source_volume(file.path());
    high.read_offset = UINT64_MAX - 4095;
    auto high_reader = open_volume_reader(high);
    ASSERT_TRUE(high_reader.has_value());
    auto range = read_volume_bytes(*high_reader, 100, 10);
    ASSERT_FALSE(range.has_value());
    EXPECT_EQ(fmt_recovery_error(range.error()), "Invalid NTFS structure: read range overflow");
}

// A disk whose length is no multiple of 4096 and whose only intact GPT header is the
// backup in its last sector.
TEST(DeviceReads, BackupGptInTheLastSectorOfAnOddSizedDevice) {
    const size_t size = 3 * 1048576 + 512;
    Bytes d(size);
    test::put_mbr_entry(d, 0, 0, 0xEE, 1, static_cast<uint32_t>(size / 512 - 1));
    test::put_signature(d, 0);
    const size_t last = size - 512;
    test::put_text(d, last, "EFI PART");
    test::put_le(d, last + 72, 2, 8);
    test::put_le(d, last + 80, 4, 4);
    test::put_le(d, last + 84, 128, 4);
    test::put_le(d, 1024, 1, 8);  // entry 0: any type, LBA 2048 to 4095
    test::put_le(d, 1024 + 32, 2048, 8);
    test::put_le(d, 1024 + 40, 4095, 8);
    test::put_ntfs_boot(d, 2048 * 512, 512, 2048);
    ShmFile file(d);
    REQUIRE_SHM(file);

    PhysicalDiskInfo disk{file.path(), 0, size, StorageMediaKind::Unknown};
    auto listed = list_partitions_on_disk(disk, new_cancel_flag());
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().fs_type, "NTFS");
    EXPECT_EQ(listed->front().read_offset, 1048576u);
    EXPECT_EQ(listed->front().total_bytes, 1048576u);
}

}  // namespace
}  // namespace vtr
