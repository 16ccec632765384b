#pragma once
// Runs a FAT, exFAT or ext deleted-entry walk over a fixture image the way the scan
// driver calls it, and reads a candidate's bytes the way recovery does, so a test
// can hold every deleted manifest entry against what the walk found.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "disk/volume_reader.h"
#include "records/candidate.h"
#include "refine/walk_bounds.h"
#include "support/fixtures.h"
#include "util/result.h"

namespace vtr::test {

using WalkHook = Result<std::vector<RecoverableFile>> (*)(VolumeReader&, std::optional<uint64_t>,
                                                          std::vector<std::string>&);

struct WalkedImage {
    std::string image;
    std::optional<VolumeReader> reader;
    std::vector<RecoverableFile> files;
    std::vector<std::string> warnings;
    std::vector<ManifestEntry> manifest;
};

// A reader over a whole image file; a failure fails the running test.
inline std::optional<VolumeReader> open_image(const std::string& image) {
    VolumeInfo volume;
    volume.id = image;
    volume.is_read_only_scan_supported = true;
    auto opened = open_volume_reader(volume);
    if (!opened) {
        ADD_FAILURE() << "cannot open " << image << ": " << fmt_recovery_error(opened.error());
        return std::nullopt;
    }
    return std::move(*opened);
}

// Opens the image and runs the walk; a failure to open or an error of the walk
// fails the running test and gives nothing.
inline std::optional<WalkedImage> walk_image(const std::string& image, WalkHook walk,
                                             std::optional<uint64_t> limit = std::nullopt) {
    WalkedImage out;
    out.image = image;
    out.reader = open_image(image);
    if (!out.reader) return std::nullopt;
    auto found = walk(*out.reader, limit, out.warnings);
    if (!found) {
        ADD_FAILURE() << "walk of " << image << " failed: " << fmt_recovery_error(found.error());
        return std::nullopt;
    }
    out.files = std::move(*found);
    out.manifest = read_manifest(image);
    return out;
}

// "\a\b" -> "/a/b", as the manifests and The Sleuth Kit write paths.
inline std::string to_slash_path(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// The candidate's bytes as recovery reads them: resident data, else its runs in
// order (sparse runs as zeros), cut to its size; nothing when a read fails or the
// runs cover less than the size.
inline std::optional<std::string> read_candidate_bytes(VolumeReader& reader, const RecoverableFile& file) {
    std::string out;
    if (file.resident_data) {
        out.assign(file.resident_data->begin(), file.resident_data->end());
    } else {
        for (const DataRun& run : file.data_runs) {
            if (out.size() >= file.size) break;
            std::string piece(run.byte_len, '\0');
            if (run.byte_offset && !read_volume_at(reader, *run.byte_offset,
                                                   std::span<uint8_t>(reinterpret_cast<uint8_t*>(piece.data()),
                                                                      piece.size())))
                return std::nullopt;
            out += piece;
        }
    }
    if (out.size() < file.size) return std::nullopt;
    out.resize(file.size);
    return out;
}

// A parameterised test's name from its image file name ("ext4-faults.img" -> "ext4_faults").
inline std::string image_test_name(std::string image) {
    image.erase(image.find('.'));
    std::replace(image.begin(), image.end(), '-', '_');
    return image;
}

// Paths match exactly, or (FAT) by the deleted-name rule of tsk_checks.h.
using PathMatch = std::function<bool(const std::string& manifest_path, const std::string& found_path)>;
inline bool exact_path(const std::string& a, const std::string& b) { return a == b; }

inline const RecoverableFile* find_by_path(const WalkedImage& walked, const std::string& manifest_path,
                                           bool folder, PathMatch match) {
    for (const RecoverableFile& f : walked.files) {
        const bool is_folder_item = f.id.find("-dir-") != std::string::npos;
        if (is_folder_item == folder && match(manifest_path, to_slash_path(f.path))) return &f;
    }
    return nullptr;
}

inline void expect_ids_unique(const WalkedImage& walked) {
    std::set<std::string> ids;
    for (const RecoverableFile& f : walked.files) EXPECT_TRUE(ids.insert(f.id).second) << "repeated id " << f.id;
}

// Every deleted manifest entry but those whose traces were overwritten is found with
// its path; files read back to their size and SHA-256. Returns how many matched.
inline int expect_deleted_entries_recovered(WalkedImage& walked, PathMatch match,
                                            const std::set<std::string>& skip_tags = {"overwritten"}) {
    int matched = 0;
    for (const ManifestEntry& want : walked.manifest) {
        if (!want.is_deleted()) continue;
        if (std::any_of(skip_tags.begin(), skip_tags.end(), [&](const std::string& t) { return want.has_tag(t); }))
            continue;
        SCOPED_TRACE(walked.image + ": " + want.path);
        const RecoverableFile* f = find_by_path(walked, want.path, want.is_folder(), match);
        if (f == nullptr) {
            std::string listed;
            for (const RecoverableFile& c : walked.files) listed += "\n  " + c.id + " " + c.path;
            ADD_FAILURE() << "not found among" << listed;
            continue;
        }
        EXPECT_EQ(f->state, FileState::Deleted);
        EXPECT_FALSE(f->modified_ms.has_value());
        EXPECT_FALSE(f->created_ms.has_value());
        if (want.is_folder()) {
            EXPECT_EQ(f->quality, RecoveryQuality::Unsupported);
            EXPECT_EQ(f->size, 0u);
            ++matched;
            continue;
        }
        EXPECT_EQ(f->size, want.size) << f->id;
        const auto bytes = read_candidate_bytes(*walked.reader, *f);
        if (!bytes) {
            ADD_FAILURE() << f->id << " does not read back";
            continue;
        }
        EXPECT_EQ(sha256_hex(*bytes), want.sha256) << f->id;
        if (sha256_hex(*bytes) == want.sha256) ++matched;
    }
    return matched;
}

// Every deleted entry `fls -r -d` lists (but orphans, reallocated and inode-less ones)
// is found by the walk with its path; file contents equal `icat -r`'s where the
// manifest lists the file and says nothing of it was overwritten. Returns how many were checked.
inline int expect_tsk_deleted_entries_found(WalkedImage& walked, PathMatch match, bool compare_content) {
    const auto listed = tsk_list(walked.image, "-d");
    if (!listed) {
        ADD_FAILURE() << "fls failed on " << walked.image;
        return 0;
    }
    int checked = 0;
    for (const TskEntry& e : *listed) {
        // An entry whose inode number was wiped (address 0) names nothing to read.
        if (!e.deleted || e.reallocated || e.address == "0" || e.path.find("$OrphanFiles") != std::string::npos)
            continue;
        SCOPED_TRACE(walked.image + ": fls " + e.address + " " + e.path);
        const RecoverableFile* found = nullptr;
        for (const RecoverableFile& f : walked.files)
            if (match(to_slash_path(f.path), e.path) && (f.id.find("-dir-") != std::string::npos) == e.is_folder())
                found = &f;
        if (found == nullptr) {
            ADD_FAILURE() << "fls lists it, the walk does not";
            continue;
        }
        ++checked;
        if (!compare_content || e.is_folder()) continue;
        const auto want = std::find_if(walked.manifest.begin(), walked.manifest.end(),
                                       [&](const ManifestEntry& m) { return match(m.path, e.path); });
        if (want == walked.manifest.end() || want->has_tag("overwritten")) continue;
        const auto theirs = tsk_read(walked.image, e.address, true);
        const auto ours = read_candidate_bytes(*walked.reader, *found);
        if (!theirs || !ours) {
            ADD_FAILURE() << found->id << " does not read back";
            continue;
        }
        EXPECT_EQ(sha256_hex(*ours), sha256_hex(*theirs)) << found->id;
    }
    return checked;
}

// The walk's path of a manifest path: built from the root as the walks build it,
// starting again at the name whenever it grows past the limit (ASCII names: a byte
// is a character).
inline std::string walked_path_of(const std::string& manifest_path, bool& cut) {
    std::string path;
    cut = false;
    size_t at = 1;
    while (at <= manifest_path.size()) {
        const size_t slash = std::min(manifest_path.find('/', at), manifest_path.size());
        const std::string name = manifest_path.substr(at, slash - at);
        path += "\\" + name;
        if (path.size() > MAX_PATH_CHARS) {
            path = "\\" + name;
            cut = true;
        }
        at = slash + 1;
    }
    return path;
}

// Every deleted file of a deep-path image (tagged "path-cut" where its path passes
// the limit) is found under the path the walk must build, read back byte-exact,
// within the limit, and noted as cut exactly when it was; one was.
inline void expect_deep_paths_cut(WalkedImage& walked, PathMatch match) {
    const auto cut_path = [match](const std::string& manifest_path, const std::string& found) {
        bool cut = false;
        return match(to_slash_path(walked_path_of(manifest_path, cut)), found);
    };
    EXPECT_EQ(expect_deleted_entries_recovered(walked, cut_path), 2);
    int cut_seen = 0;
    for (const ManifestEntry& want : walked.manifest) {
        if (!want.is_deleted()) continue;
        bool cut = false;
        walked_path_of(want.path, cut);
        EXPECT_EQ(cut, want.has_tag("path-cut")) << "the fixture no longer reaches past the limit";
        const RecoverableFile* f = find_by_path(walked, want.path, false, cut_path);
        ASSERT_NE(f, nullptr) << want.path.substr(0, 80);
        EXPECT_LE(f->path.size(), MAX_PATH_CHARS);
        const bool noted = std::find(f->notes.begin(), f->notes.end(), PATH_CUT_NOTE) != f->notes.end();
        EXPECT_EQ(noted, cut) << f->path.substr(0, 80);
        cut_seen += cut;
    }
    EXPECT_EQ(cut_seen, 1);
}

}  // namespace vtr::test
