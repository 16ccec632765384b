/*
 * Checks recover_files from a scan report to the files on disk: the bytes written, their digest,
 * warnings and names, and what happens when a file fails. The fixture builds a 4 MiB image as the
 * source and an output folder that does not exist yet; tests add candidates, run a selection of
 * ids and compare the outcome's recovered and failed lists with the folder. A failure is meant to
 * stay with its own file, so several tests put a readable file after a bad one, often under the
 * same name. Faults in reading and writing come from hooks that stay set until they are cleared,
 * so they are tied to scopes.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "disk/read_hook.h"
#include "recover/recover_files.h"
#include "recover_test_support.h"
#include "support/ci_skip.h"

using namespace vtr;
using namespace vtr::test;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t VOLUME_BYTES = 4 << 20;
// The digest expected for an output of zero bytes.
const std::string EMPTY_SHA = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

class RecoverFiles : public ::testing::Test {
protected:
    void SetUp() override {
        report.id = "scan-1";
        report.volume = make_image_volume(work / "volume.img", VOLUME_BYTES, 512);
    }
    // For selections that must get as far as an outcome. Failures of single files are inside it;
    // an error of the whole call fails the test here, and an empty outcome is returned so that the
    // later checks do not read an absent value.
    RecoveryOutcome run(const std::vector<std::string>& ids, const LiveCopyIds& live = {}) {
        auto outcome = recover_files(report, ids, out.string(), live);
        EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : fmt_recovery_error(outcome.error()));
        return outcome ? *outcome : RecoveryOutcome{};
    }
    // The reference is good until the next add, which may move the elements of report.results.
    RecoverableFile& add(RecoverableFile f) {
        report.results.push_back(std::move(f));
        return report.results.back();
    }
    // Counts whatever is in the folder, so a leftover under an unexpected name is noticed too. The
    // folder must exist, or the iterator throws.
    size_t files_in_output() const {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(out)) ++n;
        return n;
    }

    // Must be declared before `out`, which is built from its path: members are initialised in the
    // order of their declaration.
    ScratchDir work;
    fs::path out = work.path() / "out" / "nested";
    ScanReport report;
};

}  // namespace

TEST_F(RecoverFiles, RunsAreCopiedWithTheirDigestAndSparseRunsAsZeros) {
    auto& f = add(candidate("mft-1", "data.bin", 3 * 4096 + 100));
    // The runs hold four clusters, 16384 bytes, but the file is 12388 bytes long: 4096 from the
    // first run, 4096 zeros, and only 4196 of the last run's 8192.
    f.data_runs = {run_at(0, 8192, 1), sparse_run(1, 1), run_at(2, 65536, 2)};
    f.notes = {"found in the MFT"};
    const auto outcome = run({"mft-1"});
    ASSERT_EQ(outcome.recovered.size(), 1u);
    const RecoveredFile& r = outcome.recovered[0];

    std::vector<uint8_t> expected = volume_slice(8192, 4096);
    expected.resize(8192, 0);
    const auto tail = volume_slice(65536, 4096 + 100);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(read_bytes(r.output_path), expected);
    // The reported path is the resolved one, so the expected path starts from the canonical
    // scratch folder in case that is reached through a link.
    EXPECT_EQ(r.output_path, (fs::canonical(work.path()) / "out" / "nested" / "data.bin").string());
    EXPECT_EQ(r.bytes_written, expected.size());
    EXPECT_EQ(r.sha256, sha256_hex(ByteView(expected)));
    EXPECT_EQ(r.quality, RecoveryQuality::Excellent);
    // The scan's notes come first, and what recovery itself has to say follows them.
    EXPECT_EQ(r.warnings, (std::vector<std::string>{"found in the MFT", "sparse data run restored as zero bytes"}));
}

TEST_F(RecoverFiles, PerFileRulesInRequestOrder) {
    add(candidate("empty", "empty.txt", 0));
    auto& resident = add(candidate("res", "res.txt", 3));
    resident.resident_data = std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e'};  // longer than size: all kept
    auto& a1023 = add(candidate("a1023", "a.txt", 1023));
    // One byte below the length at which a single repeated value counts as degenerate; the 1024
    // bytes of the next candidate reach it and are not kept.
    a1023.resident_data = std::vector<uint8_t>(1023, 0x41);
    auto& a1024 = add(candidate("a1024", "b.txt", 1024));
    a1024.resident_data = std::vector<uint8_t>(1024, 0x41);
    auto& sparse = add(candidate("sparse", "s.bin", 100));
    sparse.data_runs = {sparse_run(0, 1)};
    auto& mostly = add(candidate("mostly", "m.bin", 4096));
    mostly.resident_data = std::vector<uint8_t>(4096, 0);
    // 204 fives leave 3892 zeros of 4096, just over 95 %: enough for a warning and a lower
    // quality, but the output is kept.
    for (size_t i = 0; i < 4096 - 3892; ++i) (*mostly.resident_data)[i * 2] = 5;
    auto& unsupported = add(candidate("uns", "u.bin", 10));
    unsupported.quality = RecoveryQuality::Unsupported;
    add(candidate("noruns", "n.bin", 10));
    auto& shorter = add(candidate("short", "short.bin", 3 * 4096));
    // One cluster of data for a size of three: the 4096 bytes there are kept, with a warning that
    // the output is shorter.
    shorter.data_runs = {run_at(0, 4096, 1)};
    auto& longer = add(candidate("long", "long.bin", 5000));
    // The runs hold five clusters, but only 904 bytes of the second run are needed to reach 5000.
    longer.data_runs = {run_at(0, 4096, 1), run_at(1, 12288, 4)};

    // "res" is asked for twice and is recovered twice, the second time under a numbered name. Of
    // the twelve requests seven succeed and five fail, and both lists keep the order of the
    // request.
    const auto outcome =
        run({"empty", "res", "a1023", "a1024", "sparse", "mostly", "uns", "noruns", "short", "long", "nope", "res"});

    std::vector<std::string> recovered_ids;
    for (const auto& r : outcome.recovered) recovered_ids.push_back(r.file_id);
    EXPECT_EQ(recovered_ids, (std::vector<std::string>{"empty", "res", "a1023", "mostly", "short", "long", "res"}));
    const auto& r = outcome.recovered;
    EXPECT_EQ(r[0].bytes_written, 0u);
    EXPECT_EQ(r[0].sha256, EMPTY_SHA);
    EXPECT_TRUE(r[0].warnings.empty());
    EXPECT_EQ(r[1].bytes_written, 5u);
    EXPECT_EQ(r[2].warnings.size(), 0u);
    EXPECT_EQ(r[3].quality, RecoveryQuality::OverwrittenRisk);
    EXPECT_EQ(r[3].warnings, (std::vector<std::string>{
                                 "recovered output is mostly zero bytes; source data may be sparse, cleared, or "
                                 "partially overwritten"}));
    EXPECT_EQ(r[4].bytes_written, 4096u);
    EXPECT_EQ(r[4].warnings, (std::vector<std::string>{"recovered output is shorter than the indexed file size"}));
    EXPECT_EQ(r[5].bytes_written, 5000u);
    EXPECT_EQ(read_bytes(r[5].output_path).size(), 5000u);
    EXPECT_TRUE(r[6].output_path.ends_with("/res (1).txt")) << r[6].output_path;

    ASSERT_EQ(outcome.failed.size(), 5u);
    const auto& f = outcome.failed;
    EXPECT_EQ(f[0].error, "Unable to recover requested file: \\dir\\b.txt restored to degenerate content; output was not kept");
    EXPECT_EQ(f[1].error, "Unable to recover requested file: \\dir\\s.bin restored to degenerate content; output was not kept");
    EXPECT_EQ(f[2].error, "Unable to recover requested file: \\dir\\u.bin is not recoverable");
    EXPECT_EQ(f[3].error, "Unable to recover requested file: \\dir\\n.bin has no readable data runs");
    // An id that the scan does not have still gets an entry: the id stands in for the name, the
    // source path is empty, and the text lacks the usual prefix.
    EXPECT_EQ(f[4].file_id, "nope");
    EXPECT_EQ(f[4].name, "nope");
    EXPECT_EQ(f[4].source_path, "");
    EXPECT_EQ(f[4].error, "nope not in scan");
    // Degenerate content is known only once the bytes have been produced, so these two checks show
    // that the output did not stay behind.
    EXPECT_FALSE(fs::exists(out / "b.txt"));
    EXPECT_FALSE(fs::exists(out / "s.bin"));
    EXPECT_FALSE(fs::exists(out / "n.bin"));
    // One file for each recovered entry, and nothing from the five failures.
    EXPECT_EQ(files_in_output(), 7u);
}

TEST_F(RecoverFiles, EmptySelectionStillPreparesTheFolderAndTheSource) {
    const auto outcome = run({});
    EXPECT_TRUE(outcome.recovered.empty());
    EXPECT_TRUE(outcome.failed.empty());
    EXPECT_TRUE(fs::is_directory(out));

    report.volume.id = (work / "missing.img");
    // Called directly, because here the whole call has to fail: a source that cannot be opened is
    // not the failure of a single file, even with nothing selected.
    auto missing = recover_files(report, {}, out.string(), {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(fmt_recovery_error(missing.error()),
              "I/O error: No such file or directory (os error 2): " + (work / "missing.img"));
}

TEST_F(RecoverFiles, CachedCopyComesFirstAndLiveCopiesOnlyFromThisRun) {
    write_bytes(work / "cache.bin", {9, 8, 7});
    write_bytes(work / "live.txt", {'l', 'i', 'v', 'e'});
    auto& cached = add(candidate("c", "c.bin", 3));
    cached.cached_copy_path = work / "cache.bin";
    // Differs from the cached bytes, so the content of the output shows which of the two was used.
    cached.resident_data = std::vector<uint8_t>{1, 2, 3};
    // The note goes with the wording of the warning: this one gives "verified existing fallback
    // copy", while the snapshot note in the next test gives "scan-time snapshot cache".
    cached.notes = {"Verified existing same-name copy at C:\\x"};
    auto& stale = add(candidate("stale", "stale.bin", 3));
    // No such file exists, so recovery falls back to the resident bytes instead of failing.
    stale.cached_copy_path = work / "gone.bin";
    stale.resident_data = std::vector<uint8_t>{1, 2, 3};
    auto& live = add(candidate("live", "live.txt", 4));
    live.source = DiscoverySource::LiveCopy;
    live.path = work / "live.txt";
    auto& device = add(candidate("device", "zero", 4));
    device.source = DiscoverySource::LiveCopy;
    device.path = "/dev/zero";  // would never end
    auto& session_live = add(candidate("session-live", "passwd", 4));
    session_live.source = DiscoverySource::LiveCopy;
    session_live.path = "/etc/passwd";

    // "session-live" is left out of the set of live ids, so its path is refused although the file
    // may well be readable. "device" is in the set and fails on its file type instead.
    const auto outcome = run({"c", "stale", "live", "device", "session-live"}, {"live", "device"});
    ASSERT_EQ(outcome.recovered.size(), 3u);
    EXPECT_EQ(read_bytes(outcome.recovered[0].output_path), (std::vector<uint8_t>{9, 8, 7}));
    EXPECT_EQ(outcome.recovered[0].warnings.back(), "recovered from verified existing fallback copy");
    EXPECT_EQ(read_bytes(outcome.recovered[1].output_path), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(read_bytes(outcome.recovered[2].output_path), (std::vector<uint8_t>{'l', 'i', 'v', 'e'}));
    ASSERT_EQ(outcome.failed.size(), 2u);
    EXPECT_EQ(outcome.failed[0].error, "Unable to recover requested file: /dev/zero is not a regular file");
    EXPECT_EQ(outcome.failed[1].error,
              "Unable to recover requested file: /etc/passwd is a live copy named by a saved session; scan the "
              "source again to recover it");
    EXPECT_FALSE(fs::exists(out / "passwd"));
}

// The scan's note on a cached snapshot says recovery will use it: when the copy is
// gone by then (a session loaded later), the recovered file's warnings say what was
// read instead.
TEST_F(RecoverFiles, ASnapshotThatIsGoneIsNotPromised) {
    const std::string promise =
        "scan-time snapshot cached 3 B; recovery will use the snapshot before the original data location";
    write_bytes(work / "cache.bin", {9, 8, 7});
    auto& kept = add(candidate("kept", "kept.bin", 3));
    kept.cached_copy_path = work / "cache.bin";
    kept.resident_data = std::vector<uint8_t>{1, 2, 3};
    kept.notes = {"found in the MFT", promise};
    auto& gone = add(candidate("gone", "gone.bin", 3));
    gone.cached_copy_path = work / "gone.bin";
    gone.resident_data = std::vector<uint8_t>{1, 2, 3};
    gone.notes = {"found in the MFT", promise};

    const auto outcome = run({"kept", "gone"});
    ASSERT_EQ(outcome.recovered.size(), 2u);
    EXPECT_EQ(outcome.recovered[0].warnings,
              (std::vector<std::string>{"found in the MFT", promise, "recovered from scan-time snapshot cache"}));
    EXPECT_EQ(read_bytes(outcome.recovered[1].output_path), (std::vector<uint8_t>{1, 2, 3}));
    // The promise is replaced where it stood, not followed by a second note that contradicts it;
    // the note before it is untouched.
    EXPECT_EQ(outcome.recovered[1].warnings,
              (std::vector<std::string>{"found in the MFT",
                                        "scan-time snapshot cached 3 B; the snapshot was gone at recovery, so the "
                                        "original data location was read"}));
}

TEST_F(RecoverFiles, DamagedSizesAndExtentsFailThatFileAlone) {
    auto& huge = add(candidate("huge", "huge.bin", 1ull << 60));
    // 2^48 sparse clusters of 4096 bytes make up the 2^60 bytes claimed. The size has to be
    // refused before writing, since sparse zeros need no source data that could run out.
    huge.data_runs = {run_at(0, 0, 1), DataRun{1, std::nullopt, 1ull << 48, std::nullopt, 1ull << 60}};
    auto& beyond = add(candidate("beyond", "beyond.bin", 8192));
    // The first of the two clusters is the last one of the source and the second lies past it. The
    // file is refused as a whole, not cut to the readable part.
    beyond.data_runs = {run_at(0, VOLUME_BYTES - 4096, 2)};
    auto& raw = add(candidate("raw", "raw.bin", 100));
    raw.raw_offset = VOLUME_BYTES - 50;
    raw.raw_length = 100;
    auto& unit = add(candidate("unit", "unit.bin", 4096));
    // A unit of 2^40 bytes is refused by its size, although the run itself is readable.
    unit.compression_unit = 1ull << 40;
    unit.data_runs = {run_at(0, 0, 1)};
    auto& ok = add(candidate("ok", "ok.bin", 4096));
    // Ends exactly at the end of the source, which is still inside: the limit may be reached but
    // not passed.
    ok.data_runs = {run_at(0, VOLUME_BYTES - 4096, 1)};
    auto& no_unit = add(candidate("nounit", "nounit.bin", 4096));
    // Zero is a unit that was given but says nothing, unlike a field left unset, so the file is
    // not read as an uncompressed one.
    no_unit.compression_unit = 0;
    no_unit.data_runs = {run_at(0, 0, 1)};

    const auto outcome = run({"huge", "beyond", "raw", "unit", "ok", "nounit"});
    ASSERT_EQ(outcome.recovered.size(), 1u);
    EXPECT_EQ(read_bytes(outcome.recovered[0].output_path), volume_slice(VOLUME_BYTES - 4096, 4096));
    ASSERT_EQ(outcome.failed.size(), 5u);
    EXPECT_EQ(outcome.failed[0].error,
              "Unable to recover requested file: \\dir\\huge.bin claims 1152921504606846976 bytes, more than a "
              "source of 4194304 bytes can hold");
    EXPECT_EQ(outcome.failed[1].error, "Unable to recover requested file: \\dir\\beyond.bin has data past the end of the source");
    EXPECT_EQ(outcome.failed[2].error, "Unable to recover requested file: \\dir\\raw.bin has data past the end of the source");
    EXPECT_EQ(outcome.failed[3].error,
              "Unable to recover requested file: \\dir\\unit.bin has an implausible compression unit of "
              "1099511627776 bytes");
    EXPECT_EQ(outcome.failed[4].error, "Unable to recover requested file: \\dir\\nounit.bin has no compression unit metadata");
    // Found once the file exists: it is taken out again, so no empty file passes for a recovered one.
    EXPECT_FALSE(fs::exists(out / "nounit.bin"));
    EXPECT_FALSE(fs::exists(out / "huge.bin"));
    EXPECT_FALSE(fs::exists(out / "beyond.bin"));
    EXPECT_FALSE(fs::exists(out / "raw.bin"));
}

TEST_F(RecoverFiles, AFolderThatRefusesNewFilesFailsEachFile) {
    auto& f = add(candidate("r", "r.txt", 2));
    f.resident_data = std::vector<uint8_t>{1, 2};
    // Made beforehand so that it can be locked; recovery then finds the folder there and fails
    // only when it creates a file in it.
    fs::create_directories(out);
    // Root ignores permission bits; the immutable flag stops root too.
    const bool root = ::geteuid() == 0;
    if (root) {
        // A non-zero status means that the flag could not be set. Without it root could create the
        // file and the expected error would not come.
        if (std::system(("chattr +i '" + out.string() + "' 2>/dev/null").c_str()) != 0)
            GTEST_SKIP() << "the file system of the temporary folder has no immutable flag";
    } else {
        // Without the write permission the folder can still be opened and listed, but takes no new
        // entry.
        fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec);
    }
    const auto outcome = run({"r"});
    // Cleared before the first assertion: a failing ASSERT leaves the test at once, and a folder
    // that is still immutable could not be removed.
    if (root) (void)std::system(("chattr -i '" + out.string() + "'").c_str());
    ASSERT_EQ(outcome.failed.size(), 1u);
    // The immutable flag gives EPERM and missing permission gives EACCES, hence the two texts.
    EXPECT_EQ(outcome.failed[0].error, root ? "I/O error: Operation not permitted (os error 1)"
                                            : "I/O error: Permission denied (os error 13)");
}

TEST_F(RecoverFiles, AFullDiskFailsThatFileAndLeavesNothingOfIt) {
    VTR_REQUIRE_ROOT("mounting a small tmpfs");
    fs::create_directories(out);
    ASSERT_EQ(::mount("tmpfs", out.c_str(), "tmpfs", 0, "size=256k"), 0) << std::strerror(errno);
    // Unmounts on each way out of the test, a failing ASSERT included. As a local it ends before
    // the fixture's members, so the mount is gone before the scratch folder's own destructor runs.
    struct Unmount {
        fs::path p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } unmount{out};

    auto& big = add(candidate("big", "big.bin", 1 << 20));
    // 256 clusters are 1 MiB, four times what the mounted file system holds, so the disk fills
    // part-way through the file.
    big.data_runs = {run_at(0, 0, 256)};
    auto& small = add(candidate("small", "small.txt", 3));
    small.resident_data = std::vector<uint8_t>{'o', 'k', '!'};
    // The order matters: the small file is written after the big one has filled the disk, so it
    // succeeds only if the big one's room has been given back.
    const auto outcome = run({"big", "small"});
    ASSERT_EQ(outcome.failed.size(), 1u);
    EXPECT_EQ(outcome.failed[0].file_id, "big");
    EXPECT_EQ(outcome.failed[0].error, "I/O error: No space left on device (os error 28)");
    // The cut big file is gone again: nothing passes for it, and its room went to the next file.
    EXPECT_FALSE(fs::exists(out / "big.bin"));
    ASSERT_EQ(outcome.recovered.size(), 1u);
    EXPECT_EQ(read_bytes(outcome.recovered[0].output_path), (std::vector<uint8_t>{'o', 'k', '!'}));
    EXPECT_EQ(files_in_output(), 1u);
}

namespace {

// Fails every request of the image that touches [start, end), as a disk with
// unreadable sectors would.
class UnreadableStretch {
public:
    // Replaces the hook for source faults and keeps it until this object ends. Use one at a time:
    // the end of either of two would clear the hook for both.
    UnreadableStretch(uint64_t start, uint64_t end) {
        set_source_fault_hook(std::make_shared<const SourceFaultHook>([start, end](const VolumeInfo&, uint64_t at, size_t length) {
            // Both ranges are half-open, so a request that only touches an edge passes. With [512,
            // 1024) bad, 512 bytes at 0 end at 512 and are read, while 513 bytes fail. A result of
            // 0 means no fault.
            return at < end && at + length > start ? EIO : 0;
        }));
    }
    ~UnreadableStretch() { set_source_fault_hook(nullptr); }
    // A copy would clear the hook when it ends, while the first object still counts on it.
    UnreadableStretch(const UnreadableStretch&) = delete;
    UnreadableStretch& operator=(const UnreadableStretch&) = delete;
};

}  // namespace

// A file whose bytes cannot all be read is listed under failed, and nothing is left
// under its name: a retry of the same file (here: a readable one of the same name)
// gets the name itself.
TEST_F(RecoverFiles, AFileThatCannotBeReadLeavesNothingUnderItsName) {
    constexpr uint64_t MiB = 1 << 20;
    constexpr uint64_t IMAGE_START = 512;  // the volume's read offset in its image
    struct Case {
        const char* name;
        uint64_t bad_at;  // within the volume; one sector fails
        std::function<void(RecoverableFile&)> place;
    };
    // The places differ in how much has been written when the read fails: nothing yet, part of a
    // run, a whole run with sparse zeros after it, or part of a raw range. None of the bad sectors
    // is in the cluster at 8192, which the good file needs.
    const Case cases[] = {
        {"the first byte of a run", 0, [](RecoverableFile& f) { f.data_runs = {run_at(0, 0, 512)}; }},
        {"the second MiB of a run", MiB + MiB / 2, [](RecoverableFile& f) { f.data_runs = {run_at(0, 0, 512)}; }},
        {"the second run", 3 * MiB,
         [](RecoverableFile& f) { f.data_runs = {run_at(0, 0, 16), sparse_run(16, 1), run_at(17, 3 * MiB, 16)}; }},
        {"a raw range", 40960,
         [](RecoverableFile& f) {
             f.raw_offset = 4096;
             f.raw_length = f.size;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the "same.bin" of the case before would still be there, and the good file
        // would get a numbered name.
        fs::remove_all(out);
        report.results.clear();
        auto& bad = add(candidate("bad", "same.bin", 2 * MiB));
        c.place(bad);
        auto& good = add(candidate("good", "same.bin", 4096));
        good.data_runs = {run_at(0, 8192, 1)};

        // Built in place because the class cannot be copied or moved. The sector is given within
        // the volume and the hook sees offsets in the image, so the volume's start is added: 40960
        // becomes 41472.
        std::optional<UnreadableStretch> stretch(std::in_place, IMAGE_START + c.bad_at, IMAGE_START + c.bad_at + 512);
        const auto outcome = run({"bad", "good"});
        // Readable again from here on, whatever the checks below do.
        stretch.reset();
        ASSERT_EQ(outcome.failed.size(), 1u);
        EXPECT_EQ(outcome.failed[0].file_id, "bad");
        // Recovery gives up a file that it can read only in part, where a preview shows the part
        // it got.
        EXPECT_EQ(outcome.failed[0].error, "I/O error: Input/output error (os error 5)");
        ASSERT_EQ(outcome.recovered.size(), 1u);
        // The plain name proves the order: the bad file was removed before the good one was
        // created, or this would be "same (1).bin".
        EXPECT_EQ(fs::path(outcome.recovered[0].output_path).filename(), "same.bin");
        EXPECT_EQ(read_bytes(outcome.recovered[0].output_path), volume_slice(8192, 4096));
        EXPECT_EQ(files_in_output(), 1u);
    }
}

namespace {

// Answers the output writes in turn: `fail_at` (1-based) fails with `code`, or
// throws when `code` is 0.
OutputFaultHook failing_write(int fail_at, int code) {
    // Shared through a pointer, so that copies of the hook go on with the same count and the
    // lambda can raise it without being mutable. The count runs over the whole recovery and does
    // not start again with each file.
    auto writes = std::make_shared<int>(0);
    return OutputFaultHook{[=](size_t) {
                               // Only the one write fails; those before and after it pass, which
                               // is why the next file can be recovered under the same hook.
                               if (++*writes != fail_at) return 0;
                               if (code == 0) throw std::runtime_error("the writer gave up");
                               return code;
                           },
                           {},
                           {}};
}

}  // namespace

// A write that fails or throws part-way through a file fails that file alone and
// leaves nothing under its name, whichever write it is; the next file still gets the
// name itself.
TEST_F(RecoverFiles, AFailedOrThrowingWriteLeavesNothingOfTheFile) {
    constexpr uint64_t MiB = 1 << 20;
    struct Case {
        const char* name;
        int fail_at;
        int code;  // 0: the write throws
        std::string error;
    };
    // The bad file is 2 MiB long so that its second write is still its own and not the first one
    // of the good file. An error code is reported as a plain I/O error, while an exception is
    // caught and its text is put after the path of the file.
    const Case cases[] = {
        {"the first write fails", 1, ENOSPC, "I/O error: No space left on device (os error 28)"},
        {"the second write fails", 2, EIO, "I/O error: Input/output error (os error 5)"},
        {"the first write throws", 1, 0,
         "Unable to recover requested file: \\dir\\same.bin failed while it was written: the writer gave up"},
        {"the second write throws", 2, 0,
         "Unable to recover requested file: \\dir\\same.bin failed while it was written: the writer gave up"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(out);
        report.results.clear();
        add(candidate("bad", "same.bin", 2 * MiB)).data_runs = {run_at(0, 0, 512)};
        add(candidate("good", "same.bin", 4096)).data_runs = {run_at(0, 8192, 1)};

        std::optional<RecoveryOutcome> outcome;
        {
            // The faults end with this block, before the results are checked.
            ScopedOutputFaults faults(failing_write(c.fail_at, c.code));
            outcome = run({"bad", "good"});
        }
        ASSERT_EQ(outcome->failed.size(), 1u);
        EXPECT_EQ(outcome->failed[0].file_id, "bad");
        EXPECT_EQ(outcome->failed[0].error, c.error);
        ASSERT_EQ(outcome->recovered.size(), 1u);
        EXPECT_EQ(fs::path(outcome->recovered[0].output_path).filename(), "same.bin");
        EXPECT_EQ(read_bytes(outcome->recovered[0].output_path), volume_slice(8192, 4096));
        EXPECT_EQ(files_in_output(), 1u);
    }
}

// Where an output's identity cannot be taken when it is created, a failed output is
// not removed by its name, and its failure says that it stays and why. A file that
// is recovered needs no removal and is kept as usual.
TEST_F(RecoverFiles, AFailedOutputWhoseIdentityIsUnknownIsNamedAsLeft) {
    constexpr uint64_t MiB = 1 << 20;
    add(candidate("bad", "bad.bin", 2 * MiB)).data_runs = {run_at(0, 0, 512)};
    // Written in full and then judged degenerate, so it reaches the removal by another way than
    // the failed write of "bad".
    add(candidate("zeros", "zeros.bin", 4096)).data_runs = {sparse_run(0, 1)};
    add(candidate("good", "good.bin", 4096)).data_runs = {run_at(0, 8192, 1)};
    // The first write of "bad" succeeds and the second fails. Those of the two other files come
    // later in the count and pass.
    OutputFaultHook hook = failing_write(2, ENOSPC);
    // Makes taking the identity fail for each of the three outputs, the good one included.
    hook.identity = [] { return EIO; };
    std::optional<RecoveryOutcome> outcome;
    {
        ScopedOutputFaults faults(hook);
        outcome = run({"bad", "zeros", "good"});
    }
    // The messages name the resolved folder, so the expected text has to resolve it too.
    const std::string folder = fs::weakly_canonical(out).string();
    // Added after the cause of the failure, so that the reader learns both why the file failed and
    // that something of it is still in the folder.
    auto stays = [&](const std::string& name) {
        return "; the output " + folder + "/" + name +
               " stays in the folder: its identity could not be taken when it was created (Input/output error), so it "
               "is not removed by its name";
    };
    ASSERT_EQ(outcome->failed.size(), 2u);
    EXPECT_EQ(outcome->failed[0].error, "I/O error: No space left on device (os error 28)" + stays("bad.bin"));
    EXPECT_EQ(outcome->failed[1].error,
              "Unable to recover requested file: \\dir\\zeros.bin restored to degenerate content; output was not kept" +
                  stays("zeros.bin"));
    // What stays is what the first write put there, one MiB; the second added nothing.
    EXPECT_EQ(read_bytes(out / "bad.bin"), volume_slice(0, MiB));
    EXPECT_EQ(fs::file_size(out / "zeros.bin"), 4096u);
    ASSERT_EQ(outcome->recovered.size(), 1u);
    // An unknown identity matters only when an output has to be removed, so a kept file says
    // nothing of it.
    EXPECT_EQ(outcome->recovered[0].warnings, std::vector<std::string>{});
    EXPECT_EQ(read_bytes(outcome->recovered[0].output_path), volume_slice(8192, 4096));
}
