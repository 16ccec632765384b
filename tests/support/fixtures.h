#pragma once
// Test access to the fixture images that scripts/fixtures builds into the build tree,
// their manifests, and The Sleuth Kit as the reference for what an image holds.
//
//   TEST(Ntfs, Something) {
//       VTR_REQUIRE_FIXTURE(image, "ntfs-basic.img");   // skips when not built
//       for (const auto& e : vtr::test::read_manifest(image)) ...
//   }
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "support/ci_skip.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef VTR_FIXTURE_DIR
#error "VTR_FIXTURE_DIR must name the folder the fixture images are built into"
#endif

namespace vtr::test {

// One line of <image>.manifest.tsv. state is "live", "deleted" or "formatted"; note is
// a comma-separated list of tags saying what the entry exercises:
//   folder, resident-size, multi-cluster, in-deleted-folder   (every image)
//   kernel-deleted: deleted through the kernel, name zeroed     (ext images)
//   compressed, incompressible, sparse, has-ads, ads:NAME (the entry is the stream
//   "FILE:NAME"), hardlink, hardlink-of:PATH, dos-name:SHORT, depth:N, fragmented,
//   attribute-list                                              (ntfs-features.img)
//   name-gone: the name was taken out of the record before it was freed;
//   name-in-extension: the deleted file's $FILE_NAME sits in an extension record
//   (The Sleuth Kit does not list it); filler, overwritten: space fillers whose
//   clusters and records may have been reused
//   mft:N (old record number), record-intact / record-overwritten, content-intact /
//   content-overwritten, deleted-before-format                (ntfs-formatted.img)
//   holds-records:FIRST-LAST, records-from:IMAGE: a file whose data are those old
//   FILE records of IMAGE                               (ntfs-carried-records.img)
struct ManifestEntry {
    std::string path;    // inside the volume, '/'-separated, starting with '/'
    uint64_t size = 0;
    std::string sha256;  // lower-case hex; "-" for folders
    std::string state;
    std::string note;

    bool is_folder() const { return sha256 == "-"; }
    bool is_live() const { return state == "live"; }
    bool is_deleted() const { return state == "deleted"; }
    bool is_formatted() const { return state == "formatted"; }
    bool has_tag(std::string_view tag) const {
        std::string_view rest = note;
        while (!rest.empty()) {
            const size_t comma = rest.find(',');
            if (rest.substr(0, comma) == tag) return true;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        return false;
    }
    // The value of a "key:value" tag ("ads:Zone.Identifier" -> "Zone.Identifier").
    std::optional<std::string> tag_value(std::string_view key) const {
        std::string_view rest = note;
        while (!rest.empty()) {
            const size_t comma = rest.find(',');
            const std::string_view tag = rest.substr(0, comma);
            if (tag.size() > key.size() && tag.substr(0, key.size()) == key && tag[key.size()] == ':')
                return std::string(tag.substr(key.size() + 1));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        return std::nullopt;
    }
};

inline bool file_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Full path of a built image, or nothing when it has not been built.
inline std::optional<std::string> fixture_path(std::string_view image_name) {
    std::string path = std::string(VTR_FIXTURE_DIR) + "/" + std::string(image_name);
    if (!file_exists(path)) return std::nullopt;
    return path;
}

// The same for a test that checks each of several images where it was built; under CI
// a missing one is also a failure of the running test.
inline std::optional<std::string> fixture_path_if_built(std::string_view image_name) {
    auto path = fixture_path(image_name);
    if (!path && running_under_ci()) ADD_FAILURE() << "fixture " << image_name << " not built (CI=true: every test must run)";
    return path;
}

// Reads IMAGE.manifest.tsv beside the image. Empty when it is missing; a malformed
// line fails the running test.
inline std::vector<ManifestEntry> read_manifest(const std::string& image_path) {
    std::vector<ManifestEntry> entries;
    std::ifstream in(image_path + ".manifest.tsv");
    std::string line;
    if (!std::getline(in, line)) return entries;
    EXPECT_EQ(line, "path\tsize\tsha256\tstate\tnote") << "manifest header of " << image_path;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::vector<std::string> fields;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, '\t')) fields.push_back(field);
        if (line.back() == '\t') fields.emplace_back();
        if (fields.size() != 5) {
            ADD_FAILURE() << "manifest line of " << image_path << " has " << fields.size()
                          << " fields: " << line;
            continue;
        }
        ManifestEntry e;
        e.path = fields[0];
        e.size = std::strtoull(fields[1].c_str(), nullptr, 10);
        e.sha256 = fields[2];
        e.state = fields[3];
        e.note = fields[4];
        entries.push_back(std::move(e));
    }
    return entries;
}

inline std::string sha256_hex(const void* data, size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}
inline std::string sha256_hex(std::string_view bytes) { return sha256_hex(bytes.data(), bytes.size()); }
inline std::string sha256_hex(const std::vector<uint8_t>& bytes) {
    return sha256_hex(bytes.data(), bytes.size());
}

// ---- Running tools ---------------------------------------------------------------

inline std::string shell_quote(std::string_view s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

// True when NAME is an executable somewhere on PATH.
inline bool tool_available(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (true) {
        const size_t colon = rest.find(':');
        std::string candidate = std::string(rest.substr(0, colon)) + "/" + std::string(name);
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

// Standard output of a shell command (standard error discarded), or nothing when it
// cannot run or exits non-zero.
inline std::optional<std::string> command_output(const std::string& command) {
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string out;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    if (::pclose(pipe) != 0) return std::nullopt;
    return out;
}

// ---- The Sleuth Kit --------------------------------------------------------------

// One line of `fls -r -p`: "r/r * 77-128-2:\tDocuments/old.txt".
struct TskEntry {
    std::string type;  // "r/r", "d/d", "-/r", ...
    bool deleted = false;
    bool reallocated = false;
    std::string address;  // "77-128-2" (NTFS: record-type-id) or an inode number
    std::string path;     // with a leading '/'

    bool is_folder() const { return type.size() == 3 && type[2] == 'd'; }
    // The record or inode number alone.
    uint64_t inode() const { return std::strtoull(address.c_str(), nullptr, 10); }
};

inline std::optional<TskEntry> parse_fls_line(std::string_view line) {
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos || tab < 2 || line[tab - 1] != ':') return std::nullopt;
    TskEntry e;
    e.path = "/" + std::string(line.substr(tab + 1));
    std::istringstream head(std::string(line.substr(0, tab - 1)));
    std::string word;
    head >> e.type;
    while (head >> word) {
        if (word == "*") { e.deleted = true; continue; }
        const size_t realloc = word.find("(realloc)");
        if (realloc != std::string::npos) {
            e.reallocated = true;
            word.erase(realloc);
        }
        e.address = word;
    }
    if (e.type.empty() || e.address.empty()) return std::nullopt;
    return e;
}

// `fls -r -p FLAGS image`: FLAGS "-d" lists deleted entries only, "-u" live ones.
inline std::optional<std::vector<TskEntry>> tsk_list(const std::string& image, std::string_view flags) {
    auto out = command_output("fls -r -p " + std::string(flags) + " " + shell_quote(image));
    if (!out) return std::nullopt;
    std::vector<TskEntry> entries;
    std::istringstream lines(*out);
    std::string line;
    while (std::getline(lines, line))
        if (auto e = parse_fls_line(line)) entries.push_back(std::move(*e));
    return entries;
}

// File content through `icat` (with -r, recovering a deleted file's content).
inline std::optional<std::string> tsk_read(const std::string& image, const std::string& address,
                                           bool recover_deleted = false) {
    return command_output(std::string("icat ") + (recover_deleted ? "-r " : "") + shell_quote(image) +
                          " " + shell_quote(address));
}

}  // namespace vtr::test

// Declares `const std::string var` naming the fixture image, or skips the test when
// the image was not built (fails it under CI).
#define VTR_REQUIRE_FIXTURE(var, image_name)                                                   \
    const auto var##_found_ = ::vtr::test::fixture_path(image_name);                           \
    if (!var##_found_)                                                                         \
        VTR_SKIP_OR_FAIL_IN_CI("fixture " << (image_name)                                      \
                               << " not built: run as root with FUSE and loop devices (ctest " \
                                  "runs scripts/fixtures/build-all "                           \
                               << VTR_FIXTURE_DIR << ")");                                     \
    const std::string var = *var##_found_

// Skips the test when TOOL (e.g. "fls") is not installed (fails it under CI).
#define VTR_REQUIRE_TOOL(tool)                                                                 \
    if (!::vtr::test::tool_available(tool))                                                    \
    VTR_SKIP_OR_FAIL_IN_CI((tool) << " not installed (scripts/setup installs it)")
