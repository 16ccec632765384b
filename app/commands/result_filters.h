#pragma once
// The rules that narrow, group and place the candidates of one report for the two
// result-listing commands: the filter test, the category of the type view and the
// directory of the directory view. All are pure functions of a candidate; text
// matching folds ASCII letters only and compares UTF-8 bytes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/candidate.h"
#include "records/enums.h"
#include "records/replies.h"

namespace vtr::app {

// Directory of candidates whose folder is lost: carved hits and broken parent chains.
inline constexpr std::string_view PATH_LOST_DIRECTORY = "\\Path Lost";
inline constexpr std::string_view INCOMPLETE_CHAIN_NOTE = "Parent directory chain is incomplete; original path may be a fragment";

// The filter values of both listings; `query` is already ASCII-lower-cased.
struct ResultFilterValues {
    std::optional<std::string> query;
    std::optional<RecoveryQuality> quality;
    std::optional<DiscoverySource> source;
};

// True when the lower-cased query occurs in the lower-cased name or path, the stored
// extension (as it is) or the lower-cased content-kind name.
bool result_matches_filter(const RecoverableFile& file, std::string_view lowered_query);

// In-use candidates never pass; then quality, source and query, each when given.
bool result_matches_page_filter(const RecoverableFile& file, const ResultFilterValues& filter);

// Copies of the passing candidates, in report order (reply of the unpaged listing).
std::vector<RecoverableFile> collect_filtered_results(const std::vector<RecoverableFile>& results,
                                                      const ResultFilterValues& filter);

// One of the eleven categories other than All.
ResultCategory result_category(const RecoverableFile& file);

// The candidate's directory text ("\Path Lost", "\", a drive root or a folder path).
std::string result_directory(const RecoverableFile& file);

// The same, without allocating when the directory is a prefix of the path or a fixed
// text: the view points into the candidate, a static text or `scratch`.
std::string_view result_directory_view(const RecoverableFile& file, std::string& scratch);

// The normal form of a directory the page asks for ("C:" -> "C:\", trailing "\" gone).
std::string normalize_directory_filter(std::string_view directory);

}  // namespace vtr::app
