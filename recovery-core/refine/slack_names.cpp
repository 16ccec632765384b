#include "refine/slack_names.h"

#include <algorithm>
#include <cstring>

#include "ntfs/directory_map.h"
#include "util/text.h"

namespace vtr {

namespace {

constexpr uint64_t SIZE_ALONE_CONFIRMS_BYTES = 8ull << 20;

bool has_note(const std::vector<std::string>& notes, std::string_view text) {
    return std::find(notes.begin(), notes.end(), text) != notes.end();
}

// The carved key: the size's eight bytes, then the extension folded. A usual
// extension keeps the key within the string's own storage, so no key allocates.
std::string carved_key(std::string_view extension, uint64_t size) {
    std::string key(sizeof size + extension.size(), '\0');
    std::memcpy(key.data(), &size, sizeof size);
    for (size_t i = 0; i < extension.size(); ++i) key[sizeof size + i] = ascii_lower(extension[i]);
    return key;
}

bool is_donor(const RecoverableFile& f) {
    return f.source == DiscoverySource::NtfsMftSlack && f.size > 0 && f.extension.has_value();
}

bool is_carved_target(const RecoverableFile& f) {
    return f.source == DiscoverySource::Signature && f.extension.has_value();
}

bool is_residual_target(const RecoverableFile& f) {
    return f.source == DiscoverySource::MftCarved && f.size > 0 && f.quality != RecoveryQuality::Unsupported &&
           (f.resident_data.has_value() || !f.data_runs.empty());
}

// Records one donor under `key`; a second donor (another id) makes the key name none.
template <typename Key>
void enter(std::unordered_map<Key, uint32_t>& map, const Key& key, uint32_t donor,
           const std::vector<SlackDonorIndex::Donor>& donors) {
    auto [it, fresh] = map.try_emplace(key, donor);
    if (fresh || it->second == SlackDonorIndex::AMBIGUOUS) return;
    // The same fragment reported twice is still one donor.
    if (donors[it->second].id != donors[donor].id) it->second = SlackDonorIndex::AMBIGUOUS;
}

template <typename Key>
const SlackDonorIndex::Donor* unique_donor(const SlackDonorIndex& index,
                                           const std::unordered_map<Key, uint32_t>& map, const Key& key) {
    const auto it = map.find(key);
    if (it == map.end() || it->second == SlackDonorIndex::AMBIGUOUS) return nullptr;
    return &index.donors[it->second];
}

void take_folder_and_times(RecoverableFile& target, const SlackDonorIndex::Donor& donor) {
    target.path = donor.path;
    target.parent_record = donor.parent_record;
    target.created_ms = donor.created_ms;
    target.modified_ms = donor.modified_ms;
    target.accessed_ms = donor.accessed_ms;
}

void take_name(RecoverableFile& target, const SlackDonorIndex::Donor& donor) {
    target.name = donor.name;
    target.extension = donor.extension;
    take_folder_and_times(target, donor);
}

bool confirms(const RecoverableFile& target, const SlackDonorIndex::Donor& donor) {
    if (target.modified_ms && donor.modified_ms && *target.modified_ms == *donor.modified_ms) return true;
    if (target.extension && donor.extension && eq_ignore_ascii_case(*target.extension, *donor.extension))
        return true;
    if (target.created_ms && donor.created_ms && *target.created_ms == *donor.created_ms) return true;
    return target.size >= SIZE_ALONE_CONFIRMS_BYTES;
}

}  // namespace

SlackDonorIndex index_slack_donors(std::span<const RecoverableFile> results) {
    SlackDonorIndex index;
    for (const RecoverableFile& f : results) {
        if (!is_donor(f)) continue;
        const auto at = static_cast<uint32_t>(index.donors.size());
        if (at == SlackDonorIndex::AMBIGUOUS) break;
        index.donors.push_back({f.id, f.name, f.path, f.extension, f.parent_record, f.created_ms, f.modified_ms,
                                f.accessed_ms, has_note(f.notes, NOTE_INCOMPLETE_CHAIN)});
        enter(index.by_size, f.size, at, index.donors);
        enter(index.by_extension_and_size, carved_key(*f.extension, f.size), at, index.donors);
    }
    return index;
}

const SlackDonorIndex& stage_slack_donors(StageMergeContext& merge) {
    if (!merge.slack_donors) merge.slack_donors = std::make_shared<const SlackDonorIndex>(index_slack_donors(merge.results));
    return *merge.slack_donors;
}

void match_slack_names_to_carved(std::span<RecoverableFile> carved, const SlackDonorIndex& donors) {
    if (donors.donors.empty()) return;
    // Hits with a donor, then how many hits of this call share each such key: a key
    // two hits share would give both the same name, path and time, and the final
    // de-duplication would keep only one. Hits of one key share its donor, so
    // counting those that found one counts them all.
    std::vector<std::pair<size_t, const SlackDonorIndex::Donor*>> found;
    std::unordered_map<std::string, uint32_t> hits;
    for (size_t i = 0; i < carved.size(); ++i) {
        if (!is_carved_target(carved[i])) continue;
        std::string key = carved_key(*carved[i].extension, carved[i].size);
        const SlackDonorIndex::Donor* donor = unique_donor(donors, donors.by_extension_and_size, key);
        if (!donor) continue;
        found.emplace_back(i, donor);
        ++hits[std::move(key)];
    }
    for (const auto& [i, donor] : found) {
        RecoverableFile& f = carved[i];
        if (hits[carved_key(*f.extension, f.size)] != 1) continue;
        take_name(f, *donor);
        f.notes.push_back("File name and original directory were matched from NTFS MFT slack candidate " + donor->id);
    }
}

void match_slack_names_to_carved(std::span<RecoverableFile> carved, std::span<const RecoverableFile> others) {
    match_slack_names_to_carved(carved, index_slack_donors(others));
}

void match_slack_names_to_residual(std::span<RecoverableFile> residual, const SlackDonorIndex& donors) {
    if (donors.donors.empty()) return;
    // Targets of one size share its donor, so counting those that found one counts
    // every target of their size.
    std::vector<std::pair<size_t, const SlackDonorIndex::Donor*>> found;
    std::unordered_map<uint64_t, uint32_t> targets_of_size;
    for (size_t i = 0; i < residual.size(); ++i) {
        if (!is_residual_target(residual[i])) continue;
        const SlackDonorIndex::Donor* donor = unique_donor(donors, donors.by_size, residual[i].size);
        if (!donor) continue;
        found.emplace_back(i, donor);
        ++targets_of_size[residual[i].size];
    }
    for (const auto& [i, donor] : found) {
        RecoverableFile& f = residual[i];
        if (targets_of_size[f.size] != 1) continue;
        if (f.name.empty()) {
            if (!confirms(f, *donor)) continue;
            take_name(f, *donor);
        } else {
            // A record with a name of its own keeps it; a fragment path is completed
            // only by a donor of the same name whose own path is whole.
            if (!has_note(f.notes, NOTE_INCOMPLETE_CHAIN) || donor->path_is_fragment ||
                !eq_ignore_ascii_case(f.name, donor->name))
                continue;
            take_folder_and_times(f, *donor);
            std::erase(f.notes, std::string_view(NOTE_INCOMPLETE_CHAIN));
        }
        f.notes.push_back("File name and original directory were matched from NTFS MFT slack candidate " +
                          donor->id + "; data runs are taken from a residual MFT record with the same unique size");
    }
}

void match_slack_names_to_residual(std::span<RecoverableFile> residual, std::span<const RecoverableFile> others) {
    match_slack_names_to_residual(residual, index_slack_donors(others));
}

}  // namespace vtr
