/*
 * Sizes signature hits and turns them into candidate records, either one contiguous run or two
 * runs around allocated space. carved_size also tells whether a two-piece attempt is worthwhile;
 * build_carved_candidate makes that attempt by looking for the next free run and a matching end
 * marker inside it. What it learns stays in the FragmentCache passed in, so hits before the same
 * allocated stretch share one search. carved_file expands a compact hit into the full record
 * through its signature table row.
 */
#include "carve/carved_candidates.h"

#include <algorithm>

#include "util/saturating.h"
#include "util/text.h"

namespace vtr {
namespace {

constexpr uint64_t JPEG_FRAGMENT_FREE = 64ULL << 20;
constexpr uint64_t ZIP_FRAGMENT_FREE = 2ULL << 30;
constexpr uint64_t SECOND_SEGMENT_SEARCH = 64ULL << 20;
constexpr size_t ZIP_RECORD_LIMIT = 4096;

const char* const NOTE_INFERRED = "File signature scan result; file name and path are inferred";
const char* const NOTE_TRUNCATED =
    "Following clusters are allocated; signature recovery length was truncated to contiguous unallocated space";
const char* const NOTE_UNALLOCATED =
    "Signature start is in file-system unallocated space and is treated as a deleted candidate";
const char* const NOTE_FRAGMENT = "Two-segment fragment carving, skipping the allocated range in between";

// The suffix in id and name keeps a contiguous and a two-piece candidate at the same start apart,
// as in sig-jpg-4096 and sig-jpg-4096-frag.
RecoverableFile carved_record(const SignatureRule& rule, uint64_t start, bool fragment) {
    RecoverableFile file;
    const std::string ext(rule.extension);
    const std::string hex = hex_lower(start, 12);
    file.id = "sig-" + ext + "-" + std::to_string(start) + (fragment ? "-frag" : "");
    file.name = "carved_" + hex + (fragment ? "_frag." : ".") + ext;
    file.path = "\\carved\\" + file.name;
    file.extension = ext;
    file.content_kind = rule.content_kind;
    file.state = FileState::Deleted;
    file.quality = fragment ? RecoveryQuality::OverwrittenRisk : RecoveryQuality::Partial;
    file.source = DiscoverySource::Signature;
    return file;
}

bool fragment_worthy(const SignatureRule& rule, uint64_t free) {
    if (rule.format == CarveFormat::Jpeg) return free <= JPEG_FRAGMENT_FREE;
    if (rule.format == CarveFormat::Zip) return free <= ZIP_FRAGMENT_FREE;
    return false;
}

}  // namespace

// The free run caps every size: a found length of 12,000 in 10,000 free bytes gives 10,000, marked
// truncated. A found length never asks for a fragment attempt, and an unknown one falls back to
// the rule's maximum and is marked as guessed.
CarvedSize carved_size(const SignatureRule& rule, const CarvedLength& length, uint64_t free) {
    switch (length.outcome) {
        case LengthOutcome::Found:
            return {std::min(free, length.length), free < length.length, false};
        case LengthOutcome::Truncated:
            return {std::min(free, length.length), true, fragment_worthy(rule, free)};
        case LengthOutcome::Unknown:
            return {std::min(free, rule.max_size), false, fragment_worthy(rule, free), true};
        case LengthOutcome::NotFormat:
            break;
    }
    return {};
}

RecoverableFile make_carved_candidate(const SignatureRule& rule, uint64_t start, const CarvedSize& size) {
    RecoverableFile file = carved_record(rule, start, false);
    file.size = size.bytes;
    file.data_runs.push_back(DataRun{0, std::nullopt, 0, start, size.bytes});
    file.raw_offset = start;
    file.raw_length = size.bytes;
    file.length_guessed = size.guessed;
    file.notes.reserve(3);
    file.notes.emplace_back(NOTE_INFERRED);
    if (size.truncated) file.notes.emplace_back(NOTE_TRUNCATED);
    file.notes.emplace_back(NOTE_UNALLOCATED);
    return file;
}

namespace {

// The caller must have set segment_start. Positions stored in the cache count from the start of
// that segment, not of the volume.
void learn_second_segment(ByteSource& source, HitReadStats& stats, const CancelFlag& cancel,
                          const SignatureRule& rule, FragmentCache& cache) {
    const uint64_t u = *cache.segment_start;
    HitReader reader(source, stats, cancel, u, {}, cache.segment_len);
    if (rule.format == CarveFormat::Jpeg && !cache.jpeg_known) {
        const auto eoi = reader.find("\xFF\xD9", 0, cache.segment_len);
        // A stopped search proves nothing about the marker, so the known flag stays unset and a
        // later call searches again.
        if (reader.stopped()) return;
        // The end includes the two marker bytes: a marker at 500 ends the image at 502.
        cache.jpeg_end = eoi ? std::optional<uint64_t>(*eoi + 2) : std::nullopt;
        cache.jpeg_known = true;
    }
    if (rule.format == CarveFormat::Zip && !cache.zip_known) {
        uint64_t from = 0;
        while (cache.zip_records.size() < ZIP_RECORD_LIMIT) {
            const auto record = reader.find("PK\x05\x06", from, cache.segment_len);
            if (reader.stopped()) return;
            if (!record) break;
            // Moves on before the read and the parse, since each continue below would otherwise
            // find the same signature again without end.
            from = *record + 4;
            uint8_t fields[ZIP_END_RECORD_BYTES];
            if (!reader.read(*record, fields)) continue;
            const auto parsed = parse_zip_end_record(ByteView(fields, sizeof fields));
            if (!parsed) continue;
            cache.zip_records.push_back({*record, parsed->directory_offset + parsed->directory_size,
                                         *record + ZIP_END_RECORD_BYTES + parsed->comment_bytes});
            const auto& r = cache.zip_records.back();
            // The directory ends where the end record begins, so its end counted from the
            // archive's start, less the record's offset in this segment, is the length the first
            // piece must have. A directory end of 11,192 with the record at 3,000 fits a first
            // piece of 8,192 bytes. For equal lengths the earliest record stays.
            if (r.directory_end >= r.offset && r.end <= cache.segment_len)
                cache.zip_end_by_first.emplace(r.directory_end - r.offset, r.end);
        }
        cache.zip_known = true;
    }
}

}  // namespace

// Here first is the byte length of the piece at start, so h is where that piece ends. An empty
// result means no second piece was found that completes the file.
std::optional<CarvedHit> build_carved_candidate(ByteSource& source, HitReadStats& stats,
                                                      const CancelFlag& cancel, const AllocationBitmap& bitmap,
                                                      const SignatureRule& rule, uint64_t start, uint64_t first,
                                                      uint64_t signature_range, FragmentCache& cache) {
    uint64_t h = 0;
    if (!checked_add(start, first, h)) return std::nullopt;
    const uint64_t b = std::min(signature_range, sat_add(h, SECOND_SEGMENT_SEARCH));
    if (h >= b) return std::nullopt;
    // Every hit of a free run meets the same allocated stretch after it: the bitmap
    // is walked once for them all.
    if (cache.asked_after != h) {
        // A miss is remembered as well: found_start stays empty and the bitmap is not walked again
        // for the same h.
        cache.asked_after = h;
        cache.found_start = next_unallocated_offset(bitmap, h, b);
        cache.found_len = cache.found_start ? free_run_length_at(bitmap, *cache.found_start, b - *cache.found_start) : 0;
    }
    const std::optional<uint64_t> u = cache.found_start;
    const uint64_t v = cache.found_len;
    if (!u || v == 0) return std::nullopt;
    if (cache.segment_start != u || cache.segment_len != v) {
        // Markers learned in another segment must not be used for this one, so the cache is
        // cleared; only the bitmap answer just obtained is carried over.
        const FragmentCache asked = cache;
        cache = FragmentCache{};
        cache.asked_after = asked.asked_after;
        cache.found_start = asked.found_start;
        cache.found_len = asked.found_len;
        cache.segment_start = u;
        cache.segment_len = v;
    }
    learn_second_segment(source, stats, cancel, rule, cache);
    uint64_t q = 0;
    if (rule.format == CarveFormat::Jpeg) {
        if (!cache.jpeg_end) return std::nullopt;
        q = *cache.jpeg_end;
    } else if (rule.format == CarveFormat::Zip) {
        // Only an archive whose directory implies exactly this first length matches, while a JPEG
        // takes the segment's first end marker whatever the length.
        const auto it = cache.zip_end_by_first.find(first);
        if (it == cache.zip_end_by_first.end()) return std::nullopt;
        q = it->second;
    } else {
        return std::nullopt;
    }
    uint64_t size = 0;
    if (q == 0 || !checked_add(first, q, size)) return std::nullopt;
    CarvedHit hit;
    hit.start = start;
    hit.size = size;
    hit.first_bytes = first;
    hit.second_start = *u;
    hit.row = signature_row_index(rule);
    hit.fragment = true;
    return hit;
}

// The row comes from pointer distance, so the rule must be an element of signature_table() itself,
// not a copy, and its index must fit in 8 bits.
uint8_t signature_row_index(const SignatureRule& rule) {
    return static_cast<uint8_t>(&rule - signature_table().data());
}

RecoverableFile carved_file(const CarvedHit& hit) {
    const SignatureRule& rule = signature_table()[hit.row];
    if (!hit.fragment) return make_carved_candidate(rule, hit.start, CarvedSize{hit.size, hit.truncated, false, hit.guessed});
    RecoverableFile file = carved_record(rule, hit.start, true);
    file.size = hit.size;
    file.data_runs.push_back(DataRun{0, std::nullopt, 0, hit.start, hit.first_bytes});
    // The second run holds what the first does not: a size of 8,694 with 8,192 first bytes leaves
    // 502.
    file.data_runs.push_back(DataRun{1, std::nullopt, 0, hit.second_start, hit.size - hit.first_bytes});
    file.notes = {NOTE_INFERRED, NOTE_FRAGMENT, NOTE_UNALLOCATED};
    return file;
}

}  // namespace vtr
