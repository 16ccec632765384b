#pragma once
// Candidates made from signature hits: the one-segment candidate of a hit, sized by
// its length rule within the free run, and the two-segment candidate of a JPEG or
// ZIP whose end lies after one allocated stretch.
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "carve/hit_reader.h"
#include "carve/length_rules.h"
#include "disk/allocation_bitmap.h"
#include "records/candidate.h"

namespace vtr {

struct CarvedSize {
    uint64_t bytes = 0;
    bool truncated = false;     // the file runs on into allocated space
    bool try_fragment = false;  // worth a two-segment attempt
    bool guessed = false;       // no rule found the length: the row's default, within the free run
};

// The candidate's size from its length outcome and the free run at its start.
CarvedSize carved_size(const SignatureRule& rule, const CarvedLength& length, uint64_t free);

RecoverableFile make_carved_candidate(const SignatureRule& rule, uint64_t start, const CarvedSize& size);

// A carved candidate as the carving loop keeps it: a few numbers, from which its
// record (id, name, path, notes, runs) is made only where one is handed on. Free
// space full of real-looking headers gives countless candidates; each costs this
// much until the step's list is built, not a record of strings.
struct CarvedHit {
    uint64_t start = 0;
    uint64_t size = 0;
    // Where its found (or free-run-truncated) length ends, or 0 when the length was
    // not found or only searched for (it covers no later hit).
    uint64_t found_end = 0;
    // Bytes from its start on that hold no later hit of its format: a tag, which may
    // run over a real file's start (CarvedLength::holds_from).
    uint64_t holds_from = 0;
    // A two-segment candidate: bytes of the first run at start, and the second
    // run's start (its length is size - first_bytes).
    uint64_t first_bytes = 0;
    uint64_t second_start = 0;
    // Where its chain walk stopped (walk_memo.h), when it was sized by one: a later
    // start of its format whose walk stopped there too, and that this candidate holds,
    // is part of this file.
    uint64_t walk_stop_at = 0;
    // Up to where its walk holds later starts: its end, or the last later start whose
    // header its walk landed in (a chain of starts ran into that file, which is its own).
    uint64_t walk_holds_to = 0;
    uint8_t row = 0;  // index in signature_table()
    uint8_t walk_stop_state = 0;
    bool walked = false;
    bool truncated = false;
    bool fragment = false;
    bool cut_short = false;  // its rule ran out of work: it took the default length
    bool guessed = false;    // its length is the row's default within the free run
};

// The candidate's record.
RecoverableFile carved_file(const CarvedHit& hit);

// The row's index in signature_table().
uint8_t signature_row_index(const SignatureRule& rule);

// What the second segment after one allocated stretch holds, remembered for the
// next hit of the same free run (every hit of a run meets the same stretch).
struct FragmentCache {
    // The first allocated byte after the free run the last hit asked about, and the
    // second segment found after it (none: no free byte within reach).
    std::optional<uint64_t> asked_after;
    std::optional<uint64_t> found_start;
    uint64_t found_len = 0;
    std::optional<uint64_t> segment_start;  // u
    uint64_t segment_len = 0;               // v
    bool jpeg_known = false;
    std::optional<uint64_t> jpeg_end;       // end of the first FF D9, relative to u
    bool zip_known = false;
    struct ZipRecord {
        uint64_t offset = 0;           // relative to u
        uint64_t directory_end = 0;    // directory offset + size it states
        uint64_t end = 0;              // relative to u, past its comment
    };
    std::vector<ZipRecord> zip_records;
    // The first record whose directory would end where it begins in an archive whose
    // first segment is N bytes (directory end - offset = N), by N: every hit of a run
    // asks with the same N, and a flood of them would go through every record each.
    std::map<uint64_t, uint64_t> zip_end_by_first;
};

// The "-frag" candidate of a hit at `start` whose free run is `first` bytes, or none.
std::optional<CarvedHit> build_carved_candidate(ByteSource& source, HitReadStats& stats,
                                                      const CancelFlag& cancel, const AllocationBitmap& bitmap,
                                                      const SignatureRule& rule, uint64_t start, uint64_t first,
                                                      uint64_t signature_range, FragmentCache& cache);

}  // namespace vtr
