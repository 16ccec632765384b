#pragma once
// The shortcuts and thumbnail caches that scripts/fixtures/copysrc_gen.py writes,
// generated once per test program into a temporary folder of its own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/file_bytes.h"
#include "support/fixtures.h"
#include "support/shell_commands.h"

namespace vtr::test {

inline std::string copysrc_generator() { return std::string(VTR_SOURCE_DIR) + "/scripts/fixtures/copysrc_gen.py"; }

// A fresh folder under the build tree, removed with its contents at exit.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& tag) {
        std::filesystem::create_directories(std::string(VTR_BINARY_DIR) + "/tmp");
        std::string pattern = std::string(VTR_BINARY_DIR) + "/tmp/" + tag + "-XXXXXX";
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Writes `text` to `path`, making its folders.
inline void write_text(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The generated table cases: lnk/NAME.lnk and cache/NAME.db.
inline const std::string& copysrc_cases_dir() {
    static ScratchDir dir("copysrc-cases");
    static const bool made = !dir.path().empty() &&
                             sh("python3 " + shell_quote(copysrc_generator()) + " cases " + shell_quote(dir.path())) == 0;
    static const std::string empty;
    return made ? dir.path() : empty;
}

inline std::vector<uint8_t> copysrc_case(const std::string& relative) {
    const std::string& dir = copysrc_cases_dir();
    EXPECT_FALSE(dir.empty()) << "the generator failed";
    return read_file_bytes(dir + "/" + relative);
}

}  // namespace vtr::test
