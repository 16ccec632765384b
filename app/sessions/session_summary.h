#pragma once
// What the session listing shows of one session file, read from the file's first
// bytes. Everything a summary needs stands ahead of the candidates: the report's id,
// volume and times, and in files that hold it the result count. Files without the
// count have their candidates counted by a streaming pass that keeps no candidate,
// within a budget the whole listing shares. Everything but the candidates (the head,
// and the warnings after the list) is read by the reader a load uses, so a file the
// listing shows loads, unless the damage lies inside the candidates of a file with
// its count: those are not read here, and the load names the file and the place.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "records/replies.h"

namespace vtr::app {

// The largest session file taken at all: a load reads a file whole, and neither a
// load nor a listing reads a larger one.
inline constexpr uint64_t MAX_SESSION_FILE_BYTES = 1ULL << 30;
// The most of a file's beginning read to find everything ahead of its candidates.
// A report's fields before them are a few hundred bytes.
inline constexpr size_t SESSION_HEAD_BYTES = 64 * 1024;
// The last bytes first read of a file with its count, to see that it ends as a save
// ends it: the report's warnings, which follow the candidates, are a few hundred
// bytes. Longer warnings are read back further, within the listing's budget.
inline constexpr size_t SESSION_TAIL_BYTES = 16 * 1024;

// Bytes one listing may still read past the heads and first tails: to count the
// candidates of files that carry no count, and to read further back to the end of an
// unusually long warnings list. A file whose reading does not fit is left out.
struct SummaryBudget {
    uint64_t counting_bytes_left = 0;
};

// The summary of the session file at `file`; nothing when it is not a regular file of
// at most MAX_SESSION_FILE_BYTES (links are not followed, a FIFO is not waited for),
// when its head is not a report's beginning, when it does not end the report (a save
// cut short), when a load would refuse what it holds around the candidates, or when
// reading it would pass the budget.
std::optional<SessionSummary> read_session_summary(const std::filesystem::path& file, SummaryBudget& budget);

}  // namespace vtr::app
