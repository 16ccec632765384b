#pragma once
// The noise filter: a scan finds far more deleted entries than a user wants to see
// (NTFS metafiles, system and profile housekeeping, temporary files, component-store
// folders, developer and browser caches). `is_kept_result` decides one candidate
// from its state, source, name and path alone, so a second run gives the same
// answer; comparisons fold the ASCII letters A-Z and nothing else.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "records/candidate.h"

namespace vtr {

// True when the candidate stays in the result list.
bool is_kept_result(const RecoverableFile& file);

// Removes the candidates the filter rejects, keeping the order of the rest. A long
// list is decided in parts on several threads (parallel/list_walk.h), then closed
// up in order on the calling thread.
void retain_kept_results(std::vector<RecoverableFile>& results);

// keep[i] := is_kept_result(files[i]) for every i (`keep` is as long as `files`),
// a long list in parts on several threads. Nothing is allocated per candidate.
void mark_kept_results(std::span<const RecoverableFile> files, std::span<uint8_t> keep);

// Reads the path and name bytes of every candidate of `files` (their first and last
// bytes). Walks over a long list call it a block of candidates at a time, before
// deciding them: the texts of a list that was sorted or shuffled lie scattered, and
// read one candidate at a time each would wait for memory (a page walk and a miss)
// while the work on the one before holds the processor. Loads of a whole block in
// a tight loop wait together. (Measured on a shuffled million: prefetch hints eight
// candidates ahead saved 6 % of the filter's time, block loads 35 %.)
void load_texts(std::span<const RecoverableFile> files);
inline constexpr size_t TEXT_BLOCK = 64;  // candidates: their texts stay in the cache

// Name predicates over a trimmed name; ASCII letters match in either case, so no
// lower-cased copy of the name is made.
bool is_mui_resource_name(std::string_view name);    // language resources: x.dll.mui, windows.*.pri
bool is_copilot_bundle_name(std::string_view name);  // Office assistant string bundles with a hash
bool is_temp_artifact_name(std::string_view name);   // ~df1a2.chk, ab~12.log
bool is_hash_like_name(std::string_view name);       // 16+ hex characters, half of them digits

// Drops every '{' and '}' at both ends.
std::string_view trim_braces(std::string_view text);

// Whether one of the path components (any ASCII case) is a package or a profile
// cache folder.
bool has_package_cache_component(std::span<const std::string_view> components);
bool has_profile_cache_component(std::span<const std::string_view> components);

}  // namespace vtr
