// A recovered output until it is kept: taken out by its name on every way out that
// does not keep it, compared with that name while the file is still open, and never
// silently left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

#include "recover/pending_output.h"
#include "recover_test_support.h"

using namespace vtr;
using vtr::test::ScopedOutputFaults;
using vtr::test::ScratchDir;
namespace fs = std::filesystem;

namespace {

class Folder {
public:
    Folder() : fd_(::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~Folder() { ::close(fd_); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    std::unique_ptr<PendingOutput> create(const std::string& name) {
        auto created = build_output_name(fd_, name);
        EXPECT_TRUE(created.has_value());
        EXPECT_EQ(created->name, name);
        return std::make_unique<PendingOutput>(fd_, std::move(*created), dir_ / name);
    }
    std::string operator/(const std::string& name) const { return dir_ / name; }

private:
    ScratchDir dir_;
    int fd_;
};

// Whether this process holds `file` open (a descriptor of it in /proc/self/fd).
bool held_open(const fs::path& file) {
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(entry.path(), ec) == file) return true;
    }
    return false;
}

}  // namespace

// A failed output is taken out by its name, but only while that name is still the
// file created: a file or a link put in its place since stays, and the text says so.
TEST(PendingOutput, AFailedOutputIsRemovedOnlyWhileItsNameIsStillIt) {
    Folder folder;
    vtr::test::write_bytes(folder / "kept.txt", {7});

    auto own = folder.create("own.bin");
    EXPECT_EQ(own->discard(), std::nullopt);
    EXPECT_FALSE(fs::exists(folder / "own.bin"));
    EXPECT_EQ(own->discard(), std::nullopt);  // settled: nothing happens

    const std::string replaced_text =
        "the output " + (folder / "replaced.bin") + " was not removed: that name now holds another file, which was left alone";
    auto replaced = folder.create("replaced.bin");
    vtr::test::write_bytes(folder / "other", {1, 2});
    fs::rename(folder / "other", folder / "replaced.bin");
    EXPECT_EQ(replaced->discard(), replaced_text);
    EXPECT_EQ(vtr::test::read_bytes(folder / "replaced.bin"), (std::vector<uint8_t>{1, 2}));

    auto linked = folder.create("linked.bin");
    fs::remove(folder / "linked.bin");
    fs::create_symlink(folder / "kept.txt", folder / "linked.bin");
    EXPECT_EQ(linked->discard(),
              "the output " + (folder / "linked.bin") +
                  " was not removed: that name now holds another file, which was left alone");
    EXPECT_TRUE(fs::is_symlink(folder / "linked.bin"));
    EXPECT_EQ(vtr::test::read_bytes(folder / "kept.txt"), (std::vector<uint8_t>{7}));

    auto gone = folder.create("gone.bin");
    fs::remove(folder / "gone.bin");
    EXPECT_EQ(gone->discard(), std::nullopt);  // nothing under its name

    auto kept = folder.create("ok.bin");
    ASSERT_TRUE(kept->keep().has_value());
    EXPECT_EQ(kept->discard(), std::nullopt);
    kept.reset();
    EXPECT_TRUE(fs::exists(folder / "ok.bin"));
}

// Every way out that does not keep the output removes it (an explicit discard, an
// owner that ends, an exception unwinding through it), and each compares the name
// with the file while the file is still open.
TEST(PendingOutput, TheNameIsComparedWhileTheFileIsOpen) {
    Folder folder;
    std::vector<std::pair<std::string, bool>> compared;  // name, held open then
    ScopedOutputFaults faults(OutputFaultHook{{}, {}, [&](const std::string& name) {
                                                  compared.emplace_back(name, held_open(folder / name));
                                              }});
    folder.create("discarded.bin")->discard();
    folder.create("dropped.bin").reset();
    try {
        auto thrown = folder.create("thrown.bin");
        throw std::runtime_error("a writer that throws");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(compared, (std::vector<std::pair<std::string, bool>>{
                            {"discarded.bin", true}, {"dropped.bin", true}, {"thrown.bin", true}}));
    for (const char* name : {"discarded.bin", "dropped.bin", "thrown.bin"}) EXPECT_FALSE(fs::exists(folder / name)) << name;
}

// A file whose identity could not be taken when it was created is never removed by
// its name (that name may hold another file by then): it stays, and the text says so.
TEST(PendingOutput, AnOutputWhoseIdentityCannotBeTakenStaysAndSaysSo) {
    Folder folder;
    std::unique_ptr<PendingOutput> output;
    {
        ScopedOutputFaults faults(OutputFaultHook{{}, [] { return EIO; }, {}});
        output = folder.create("unknown.bin");
    }
    EXPECT_EQ(output->discard(), "the output " + (folder / "unknown.bin") +
                                     " stays in the folder: its identity could not be taken when it was created "
                                     "(Input/output error), so it is not removed by its name");
    EXPECT_TRUE(fs::exists(folder / "unknown.bin"));
}
