#pragma once
// The records that commands answer the page with. Only ever written (compact form).
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/candidate.h"
#include "records/enums.h"

namespace vtr {

// The category names of the type view, in the program's own list order.
enum class ResultCategory : uint8_t {
    All = 0,
    Directory = 1,
    Image = 2,
    Video = 3,
    Audio = 4,
    Document = 5,
    Spreadsheet = 6,
    Presentation = 7,
    Archive = 8,
    Code = 9,
    Executable = 10,
    Other = 11,
};

inline constexpr std::array<std::string_view, 12> RESULT_CATEGORY_NAMES = {
    "All",          "Directory", "Image", "Video", "Audio",      "Document",
    "Spreadsheet", "Presentation", "Archive", "Code", "Executable", "Other"};

constexpr std::string_view to_text(ResultCategory v) { return RESULT_CATEGORY_NAMES[static_cast<size_t>(v)]; }

struct DirectoryCount {
    std::string path;
    uint64_t count = 0;

    bool operator==(const DirectoryCount&) const = default;
};

// Reply of list_scan_results_page.
struct ResultPage {
    uint64_t total = 0;    // candidates that pass the filter, before paging
    uint64_t offset = 0;
    uint64_t limit = 0;
    // Category name to count; written with keys in ascending byte order, which is
    // the order of std::map over std::string.
    std::map<std::string, uint64_t> category_counts;
    std::vector<DirectoryCount> directory_counts;
    std::vector<RecoverableFile> results;

    bool operator==(const ResultPage&) const = default;
};

// One entry of the list_saved_sessions reply.
struct SessionSummary {
    std::string id;
    std::string label;
    std::optional<std::string> volume_label;
    std::string fs_type;
    std::optional<int64_t> completed_ms;
    uint64_t result_count = 0;

    bool operator==(const SessionSummary&) const = default;
};

// Reply of preview_file_content; `bytes` is written as numbers 0 to 255.
struct PreviewContent {
    std::string file_id;
    std::vector<uint8_t> bytes;
    bool truncated = false;

    bool operator==(const PreviewContent&) const = default;
};

struct RecoveredFile {
    std::string file_id;
    std::string source_path;
    std::string output_path;
    uint64_t bytes_written = 0;
    std::string sha256;    // lower-case hexadecimal
    RecoveryQuality quality = RecoveryQuality::Excellent;
    std::vector<std::string> warnings;

    bool operator==(const RecoveredFile&) const = default;
};

struct RecoveryFailure {
    std::string file_id;
    std::string source_path;
    std::string name;
    std::string error;

    bool operator==(const RecoveryFailure&) const = default;
};

// Reply of recover_selected_files.
struct RecoveryOutcome {
    std::vector<RecoveredFile> recovered;
    std::vector<RecoveryFailure> failed;

    bool operator==(const RecoveryOutcome&) const = default;
};

}  // namespace vtr
