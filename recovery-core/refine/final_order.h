#pragma once
// The final order of a result list: noise removed, best quality first, then by path,
// and each file once although several kinds of evidence (MFT, residual records,
// directory entries, journal, copies) often find the same one. Every interim report
// and the final report carry a list in this order.
#include <span>
#include <vector>

#include "records/candidate.h"

namespace vtr {

// Noise filter, order and de-duplication of a whole list; true exactly when a
// candidate was removed or moved, so a list already finalised gives false (the
// driver republishes only on true).
bool finalize_results(std::vector<RecoverableFile>& results);

// Whether finalize_results would leave the list as it is: every candidate kept,
// qualities in order, each quality's paths in order and no key twice. False also
// when unsure (a path held by more than 16 candidates), where the full work decides.
// A long list is checked in parts on several threads; nothing is copied.
bool is_already_final(const std::vector<RecoverableFile>& results);

// The list finalize_results would make of `first` followed by `second`, as the
// places of its candidates in that joined list, in order; the lists stay untouched.
// A copy of the finalised list then copies only the candidates that stay.
std::vector<size_t> finalized_places(std::span<const RecoverableFile> first, std::span<const RecoverableFile> second);
// The same over the lists of `parts` joined in order (places count across them).
std::vector<size_t> finalized_places(std::span<const std::span<const RecoverableFile>> parts);

// Makes `results` the list that `places` names (finalized_places of this very list,
// unchanged since), in place: finalize_results' list without ordering it again.
void apply_finalized_places(std::vector<RecoverableFile>& results, std::span<const size_t> places);

// Stable sort by quality (Excellent first), then by path as unsigned bytes, no case
// folding. True when a candidate moved.
bool sort_results(std::vector<RecoverableFile>& results);

// Keeps the first candidate of each duplicate key (path, size, modified_ms; an
// absent time equals only another absent one) and closes up the rest in order. On a
// sorted list the survivor of a key is the one of best quality and, among those,
// the earliest. True when a candidate went.
bool dedupe_results(std::vector<RecoverableFile>& results);

// Removes, before the end, the directory-index candidates the final order is sure
// to drop: one whose key an earlier candidate of the list has, at a quality as good
// or better, loses to it in every later finalisation, whatever is appended. Every
// candidate of the list must have passed the noise filter, and none may change
// afterwards (later steps only append). The others keep their order. Returns how
// many went.
size_t drop_settled_index_duplicates(std::vector<RecoverableFile>& results);

}  // namespace vtr
