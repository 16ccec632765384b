#pragma once
// The filter arguments of the two result-listing commands. Both are only read, from
// an already parsed command argument; every field is optional and an absent field
// sets no condition. Texts are kept exactly as the page sent them.
#include <optional>
#include <string>

#include "records/enums.h"

namespace vtr {

// Filter of the unpaged listing.
struct FilterOptions {
    std::optional<std::string> query;
    std::optional<RecoveryQuality> quality;
    std::optional<DiscoverySource> source;

    bool operator==(const FilterOptions&) const = default;
};

// Filter of the paged listing that the page uses for every view.
struct ResultPageFilter {
    std::optional<std::string> query;
    std::optional<RecoveryQuality> quality;
    std::optional<DiscoverySource> source;
    std::optional<std::string> category;    // a ResultCategory name
    std::optional<std::string> directory;
    std::optional<std::string> view_mode;
    std::optional<std::string> sort_by;
    std::optional<std::string> sort_dir;

    bool operator==(const ResultPageFilter&) const = default;
};

}  // namespace vtr
