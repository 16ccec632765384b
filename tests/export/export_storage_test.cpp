// Exports against real storage: a loop-mounted image that is the scanned source, a
// device node as target, and a file system that fills up part-way. Needs root.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/app_state.h"
#include "export/report_export.h"
#include "support/shell_commands.h"

using namespace vtr;
using namespace vtr::app;
using vtr::test::capture;
using vtr::test::sh;
namespace fs = std::filesystem;

namespace {

constexpr const char* ON_SOURCE = "I/O error: a report cannot be written to the source volume being scanned";
constexpr const char* NOT_A_FILE =
    "I/O error: a report can only be written to a regular file, not to a device, pipe or socket";

// A missing file reads as an empty string, so a lost report shows up as a mismatch with the
// earlier text.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A scratch folder with what the test mounted in it; everything is unmounted and
// detached by name, in reverse order, when the test ends.
class Rig {
public:
    // mkdtemp fills in the X characters in place, so it needs a writable string.
    Rig() {
        std::string pattern = (fs::temp_directory_path() / "vtr-export-rig-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
    }
    ~Rig() {
        ::sync();
        // Last step first: mount_image records the detach before the unmount, so the file system
        // is unmounted before its loop device is detached.
        for (auto it = undo.rbegin(); it != undo.rend(); ++it) sh(*it);
        std::error_code ignored;
        // Must follow the unmounting, or it would delete inside the mounted file systems. The
        // error code overload keeps the destructor from throwing.
        fs::remove_all(dir, ignored);
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }

    // An ext4 image attached to a loop device and mounted; returns the device.
    std::string mount_image(const std::string& image, const std::string& mount_point) {
        // An empty result means failure. Each undo command is recorded right after its step
        // succeeds, so when the mount fails the loop device is still detached at the end. The -F
        // lets mkfs work on a plain file without asking.
        if (sh("truncate -s 16M " + image + " && mkfs.ext4 -q -F " + image) != 0) return {};
        const std::string loop = capture("losetup -f --show " + image);
        if (loop.empty()) return {};
        undo.push_back("losetup -d " + loop);
        fs::create_directories(mount_point);
        if (sh("mount " + loop + " " + mount_point) != 0) return {};
        undo.push_back("umount " + mount_point);
        return loop;
    }

    // The size option caps the file system, so a larger write runs out of space. The name before
    // the mount point is a mere label, as tmpfs has no device behind it.
    bool mount_tmpfs(const std::string& mount_point, const std::string& size) {
        fs::create_directories(mount_point);
        if (sh("mount -t tmpfs -o size=" + size + " vtr-export-test " + mount_point) != 0) return false;
        undo.push_back("umount " + mount_point);
        return true;
    }

    fs::path dir;
    // Shell commands in the order their steps were done.
    std::vector<std::string> undo;
};

ScanReport report_of(const std::string& source, size_t candidates) {
    ScanReport report;
    report.id = "scan-1";
    // The export compares its target with this source, so the argument decides whether a case is
    // refused.
    report.volume.id = source;
    for (size_t i = 0; i < candidates; ++i) {
        RecoverableFile f;
        f.id = "mft-" + std::to_string(i);
        f.name = "file-" + std::to_string(i) + ".txt";
        f.path = "\\docs\\" + f.name;
        f.notes = {"Recovered from the current MFT record"};
        report.results.push_back(std::move(f));
    }
    return report;
}

// Builds a fresh state for each call, so successive exports share nothing but the files on disk.
// Returns an empty string on success, like the expected texts in the tables.
std::string export_text(const ScanReport& report, const std::string& format, const std::string& path) {
    AppState state;
    {
        std::lock_guard lock(state.reports->mutex);
        state.reports->entries["scan-1"] = std::make_shared<const ScanReport>(report);
    }
    auto done = export_scan_report(state, "scan-1", format, path);
    return done ? std::string() : fmt_app_error(done.error());
}

}  // namespace

TEST(ExportStorage, NeverWritesOntoTheScannedSource) {
    // The skip returns from the test before Rig exists, so nothing is mounted or left to clean up.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to attach and mount loop devices";
    Rig rig;
    const std::string image = rig.path("source.img");
    const std::string loop = rig.mount_image(image, rig.path("mnt"));
    ASSERT_FALSE(loop.empty());
    const std::string other = rig.path("elsewhere");
    fs::create_directories(other);

    struct Case {
        const char* name;
        std::string source;  // the report's volume id
        std::string target;
        std::string text;    // "" when the export must succeed
    };
    // Order matters: the last row writes the same mnt/report.csv that the first row must be
    // refused, so an earlier success would be hidden if the texts were not compared too. Where the
    // loop device is both the source and the target, the refusal for not being a regular file
    // wins.
    const Case cases[] = {
        {"image: into the file system it holds", image, rig.path("mnt/report.csv"), ON_SOURCE},
        {"image: a sub-folder of it", image, rig.path("mnt/lost+found/report.csv"), ON_SOURCE},
        {"image: onto the image itself", image, image, ON_SOURCE},
        {"image: beside it is fine", image, other + "/report.csv", ""},
        {"device: into its mounted file system", loop, rig.path("mnt/report.json"), ON_SOURCE},
        {"device: onto the device node", loop, loop, NOT_A_FILE},
        {"another device node as target", image, "/dev/null", NOT_A_FILE},
        {"a loop device as target", image, loop, NOT_A_FILE},
        {"a source that is gone is not checked", rig.path("gone.img"), rig.path("mnt/report.csv"), ""},
    };
    for (const auto& c : cases) {
        // Targets without a .json ending, device nodes included, are exported as CSV.
        const bool json = c.target.ends_with(".json");
        EXPECT_EQ(export_text(report_of(c.source, 3), json ? "json" : "csv", c.target), c.text) << c.name;
    }
    ::sync();
    EXPECT_FALSE(fs::exists(rig.path("mnt/lost+found/report.csv")));
    EXPECT_TRUE(fs::exists(other + "/report.csv"));
    EXPECT_TRUE(fs::exists(rig.path("mnt/report.csv"))) << "written only for the report of a vanished source";
    // Root could rename a finished file over the node and turn /dev/null into a regular file; this
    // shows that no row did.
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST(ExportStorage, FailurePartWayLeavesTheEarlierFileUntouched) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
    Rig rig;
    const std::string mnt = rig.path("small");
    ASSERT_TRUE(rig.mount_tmpfs(mnt, "256k"));
    const std::string target = mnt + "/report.csv";
    const std::string earlier = "id,path\nmft-1,\\earlier report kept by the user\n";
    {
        std::ofstream(target, std::ios::binary) << earlier;
    }
    // About 80 bytes a line: far more than the 256 KiB the file system holds.
    const ScanReport big = report_of(rig.path("gone.img"), 20000);
    for (const char* format : {"csv", "json"}) {
        const std::string text = export_text(big, format, target);
        EXPECT_TRUE(text.starts_with("I/O error: No space left on device") ||
                    text.starts_with("JSON error: No space left on device"))
            << format << ": " << text;
        // Holds only if the target is left alone until the new report is complete; truncating it
        // first would lose the earlier text.
        EXPECT_EQ(read_all(target), earlier) << format;
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(mnt)) names.push_back(entry.path().filename().string());
        // Listing the whole folder also catches a partial file under some other name, which would
        // keep the small file system full for the next export.
        EXPECT_EQ(names, std::vector<std::string>{"report.csv"}) << "no temporary file is left behind";
    }
    // A report that fits replaces it.
    ASSERT_EQ(export_text(report_of(rig.path("gone.img"), 10), "csv", target), "");
    EXPECT_NE(read_all(target), earlier);
}
