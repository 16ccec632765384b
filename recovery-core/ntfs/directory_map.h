#pragma once
// Directory map and path reconstruction: deleted files, index entries and slack
// fragments name their parent only by record number, so every NTFS candidate gets
// its readable path by walking a map of directory records up to the root.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ntfs/boot_sector.h"
#include "ntfs/file_record.h"
#include "records/candidate.h"

namespace vtr {

struct UsnRecord;

inline constexpr uint64_t ROOT_DIRECTORY_RECORD = 5;
// A chain longer than this is treated as broken (and a cycle always ends).
inline constexpr size_t MAX_PARENT_STEPS = 64;

struct DirectoryMapEntry {
    std::string name;     // primary file name of the directory record
    uint64_t parent = 0;  // record number of its parent directory (low 48 bits)
};

// Record number -> (name, parent) of directory records that have a primary name.
// The last insert for a number wins.
using DirectoryMap = std::unordered_map<uint64_t, DirectoryMapEntry>;

struct ResolvedPath {
    std::string path;       // "\dir\...\name", no drive letter, no trailing separator
    bool complete = false;  // true only when the walk reached the root
};

// What the USN journal pass keeps per file reference about the latest rename.
struct UsnRenameEntry {
    std::string name;
    uint64_t parent_reference = 0;
    int64_t timestamp_ms = 0;
    bool is_new_name = false;
};

struct AlternativePath {
    std::string path;
    bool complete = false;
    std::optional<std::string> note;
};

// A record found by the residual-MFT carving, with the disk offset (bytes from the
// volume start) of the "FILE" signature it was parsed from.
using CarvedRecord = std::pair<MftRecord, uint64_t>;

// Turns the kept carved records into candidates against the complete map; the
// residual-MFT scan passes its collector here (records, map, boot sector).
using ResidualCandidateCollector =
    std::function<std::vector<RecoverableFile>(std::vector<CarvedRecord>, const DirectoryMap&, const NtfsBootSector&)>;

// The end of the residual-MFT pass: drops records found twice at one offset, builds
// a map of every carved directory record, then hands the kept records, in order,
// with that complete map to `collect`, so a file may take its path from a directory
// another worker carved.
std::vector<RecoverableFile> build_directory_map(std::vector<CarvedRecord> records, const NtfsBootSector& boot,
                                                 const ResidualCandidateCollector& collect);

// Walks from `parent` up to the root through `map`; never fails.
ResolvedPath resolve_parent_path(std::string_view name, uint64_t parent, const DirectoryMap& map);

// Resolves the item under its own parent; when that chain is broken and a rename
// entry names another parent whose chain reaches the root, that path is used with
// a note saying so.
AlternativePath path_with_alternative_parent(std::string_view name, uint64_t parent,
                                             const std::optional<UsnRenameEntry>& rename, const DirectoryMap& map);
AlternativePath path_with_alternative_parent(const UsnRecord& item, const std::optional<UsnRenameEntry>& rename,
                                             const DirectoryMap& map);

// The note of a candidate whose parent chain did not reach the root; the page files
// such candidates under "Path Lost" and the slack-name matching completes them.
inline constexpr const char* NOTE_INCOMPLETE_CHAIN =
    "Parent directory chain is incomplete; original path may be a fragment";


// The components of a path, each lower-cased in ASCII.
std::vector<std::string> split_path_components(std::string_view path);

// A candidate's extension: the text after the last '.' of its name, lower-cased in
// ASCII; nothing when the name has no '.' or ends with one.
std::optional<std::string> name_extension(std::string_view name);

// Trims Unicode white space from both ends of UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

// Yields the next non-empty, white-space-trimmed component of `rest` (split at '\'
// and '/') and advances `rest` past it; nothing when no component is left. Inline:
// the noise filter runs it over every path of every candidate, and a call returns
// its answer through memory, where reading it back stalls.
inline std::optional<std::string_view> next_path_component(std::string_view& rest) {
    while (!rest.empty()) {
        // A plain loop: find_first_of with a set looks each byte up in the set, a
        // library call per byte.
        size_t cut = 0;
        while (cut < rest.size() && rest[cut] != '\\' && rest[cut] != '/') ++cut;
        const std::string_view piece = rest.substr(0, cut);
        rest.remove_prefix(cut < rest.size() ? cut + 1 : rest.size());
        const std::string_view trimmed = trim_unicode_space(piece);
        if (!trimmed.empty()) return trimmed;
    }
    return std::nullopt;
}

}  // namespace vtr
