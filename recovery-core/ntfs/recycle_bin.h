#pragma once
// Recycle Bin records: the "$I" metadata file Windows writes beside a recycled
// "$R" data file, the name and folder tests, pairing "$R" with "$I", and candidates
// for "$I" metadata whose data record is gone. Nothing here reports an error.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ntfs/directory_map.h"
#include "records/candidate.h"
#include "util/byte_view.h"

namespace vtr {

struct MftRecord;

struct RecycleInfo {
    std::string original_path;
    std::string original_name;  // last non-empty component of original_path
    uint64_t size = 0;
    int64_t deleted_ms = 0;

    bool operator==(const RecycleInfo&) const = default;
};

// (parent record number, name after the "$I"/"$R" prefix lower-cased in ASCII):
// a "$I" file and the "$R" file of the same deletion share it.
struct RecyclePairKey {
    uint64_t parent = 0;
    std::string rest;

    bool operator==(const RecyclePairKey&) const = default;
};

struct RecyclePairKeyHash {
    size_t operator()(const RecyclePairKey& k) const noexcept;
};

struct RecycleItem {
    RecycleInfo info;
    uint64_t record_number = 0;  // of the "$I" record
    uint64_t parent_record = 0;
    int64_t created_ms = 0;      // times of the "$I" record's file name
    int64_t modified_ms = 0;
    int64_t accessed_ms = 0;
};

using RecycleInfoMap = std::unordered_map<RecyclePairKey, RecycleItem, RecyclePairKeyHash>;
using RecycleKeySet = std::unordered_set<RecyclePairKey, RecyclePairKeyHash>;

// Version 1 and version 2 readings are both tried; the longer plausible path wins.
std::optional<RecycleInfo> parse_recycle_info(ByteView bytes);

// The best of `best` (already plausible) and the later readings: a plausible
// reading at least as long in UTF-8 bytes replaces it.
std::string choose_recycle_path(std::string best, const std::vector<std::string>& later_readings);

bool is_plausible_original_path(std::string_view text);

// Pieces of `rest` split at '\' and '/', from the last to the first, empty pieces
// included; `rest` becomes empty (nullopt) after the first piece is yielded.
std::optional<std::string_view> next_path_component_back(std::optional<std::string_view>& rest);

// "$R..." or "$I..." with more than two bytes (ASCII case-insensitive).
bool is_recycle_bin_name(std::string_view name);
// True when the record or one of its first 63 ancestors is "$Recycle.Bin".
bool is_under_recycle_bin(uint64_t record_number, const DirectoryMap& map);
bool is_recycle_data_record(const MftRecord& record, const DirectoryMap& map);
bool is_recycle_info_record(const MftRecord& record, const DirectoryMap& map);

// A copy of the "$I" information paired with a "$R" record, when the map has it.
std::optional<RecycleInfo> find_recycle_info_for_data(const MftRecord& record, const RecycleInfoMap& map);

// One candidate per "$I" item whose "$R" data record is missing.
std::vector<RecoverableFile> build_recycle_info_candidate(const RecycleInfoMap& map, const RecycleKeySet& data_keys);

}  // namespace vtr
