#pragma once
// How long a carved file is: one rule per format, from header size fields (BMP,
// RIFF, SQLite, 7z), structure walks (JPEG markers, PNG chunks, MP4 boxes, GIF
// blocks, MP3 frames), the chain of PDF ends or the ZIP end record whose central
// directory ends where it begins. Every rule reads through a HitReader, so it sees
// the same bytes wherever the carving loop's reads or a worker's share happen to end,
// and every walk moves strictly forward inside the hit's limit.
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "carve/hit_reader.h"
#include "carve/signature_table.h"
#include "carve/walk_memo.h"

namespace vtr {

enum class LengthOutcome : uint8_t {
    Unknown,    // no end found: the row's default length applies
    Found,      // `length` is the file's own length (it may exceed the limit)
    Truncated,  // the structure runs on past the free run: the file is cut there
    NotFormat,  // the bytes do not hold the format after all: no candidate
};

struct CarvedLength {
    LengthOutcome outcome = LengthOutcome::Unknown;
    uint64_t length = 0;
    // The end is the first end marker found by a search, not where the file's own
    // structure ended: it may lie in a later file of the format, which then starts
    // inside this one and still gets its own candidate.
    bool searched = false;
    // Where a chain walk (JPEG segments, PNG chunks, GIF blocks) stopped: a later
    // start whose walk stops at the same step went the earlier start's way from where
    // they met, so inside that file's candidate it is part of that file.
    std::optional<WalkStop> walk_stop = std::nullopt;
    // The walk ran into its bound (its own cap or the free run's end) with the
    // structure still going.
    bool at_bound = false;
    // Nothing of the format's body was seen, only a header vouching for bytes no walk
    // bore out (an ID3 tag followed by no audio frame): an earlier such guess of the
    // format in the cell holds this one.
    bool unconfirmed = false;
    // Where, from the start, the found structure begins to hold later starts of its
    // format: past a tag, whose bytes a real file of the format may lie in (a tag
    // stated to run megabytes on, over a real file's tag and into its frames).
    uint64_t holds_from = 0;
};

constexpr CarvedLength length_unknown() { return {LengthOutcome::Unknown, 0}; }
constexpr CarvedLength length_found(uint64_t length) { return {LengthOutcome::Found, length}; }
constexpr CarvedLength length_searched(uint64_t length) { return {LengthOutcome::Found, length, true}; }
// A walk that met its bound: cut to the free run when the run is what bounded it;
// a structure that held up to the walk's own cap is taken as a file of that length,
// so the hits inside it are not walked again one by one.
inline CarvedLength length_at_bound(const HitReader& reader, uint64_t bound) {
    CarvedLength length = bound == reader.limit() ? CarvedLength{LengthOutcome::Truncated, bound} : length_found(bound);
    length.at_bound = true;
    return length;
}

// The ZIP end records met so far, by the archive start their central directory
// implies: a record at r whose directory has offset o and size z belongs to an
// archive starting at r - o - z (a record whose sizes defer to a ZIP64 record, by
// that record's own fields). Hits come in ascending order, so one forward scan
// answers every hit of a stretch, however many local headers and end records it holds.
struct ZipEndIndex {
    uint64_t scan_from = 0;
    uint64_t scanned_to = 0;  // every record starting in [scan_from, scanned_to) is indexed
    std::map<uint64_t, uint64_t> end_by_start;  // implied start -> end of its first record
};

// Search state shared by the hits of one carving call.
struct CarveCursors {
    SearchCursor jpeg_end;
    // The marker that ends a stretch of entropy-coded data: hits whose scans run
    // into the same stretch share one walk of it.
    SearchCursor jpeg_entropy;
    SearchCursor pdf_marks;  // the next %%EOF or %PDF- header
    SearchCursor png_iend;
    SearchCursor gif_trailer;
    ZipEndIndex zip;
    // Where the chain walks of each kind went, and the running sums of long RAR headers.
    ChainMemo jpeg_walks;
    ChainMemo png_walks;
    ChainMemo gif_walks;
    StretchCrc rar_crc;
};

// Sizes a hit whose header check passed. The reader's limit is the free run at the
// start (already cut at the signature range).
CarvedLength estimate_carved_length(HitReader& reader, const SignatureRule& rule, CarveCursors& cursors);

// The format walks, each bounded by min(reader limit, its own cap).
CarvedLength jpeg_length(HitReader& reader, SearchCursor& end_cursor, SearchCursor& entropy_cursor,
                         ChainMemo& memo);
CarvedLength png_length(HitReader& reader, SearchCursor& iend_cursor, ChainMemo& memo);
CarvedLength zip_length(HitReader& reader, ZipEndIndex& index);

// A ZIP end-of-central-directory record (22 bytes from its PK 05 06), read through
// the checked field reader: nothing when the bytes are too few.
inline constexpr uint64_t ZIP_END_RECORD_BYTES = 22;
struct ZipEndRecord {
    uint64_t directory_size = 0;    // 0xFFFFFFFF: the ZIP64 record holds it
    uint64_t directory_offset = 0;  // 0xFFFFFFFF: the ZIP64 record holds it
    uint64_t comment_bytes = 0;
};
std::optional<ZipEndRecord> parse_zip_end_record(ByteView bytes);

// Caps of the walks that read the volume.
inline constexpr uint64_t JPEG_WALK_BYTES = 64ULL << 20;
inline constexpr uint64_t ZIP_SEARCH_BYTES = 2ULL << 30;
inline constexpr uint64_t GIF_WALK_BYTES = 64ULL << 20;
inline constexpr uint64_t MP3_WALK_BYTES = 64ULL << 20;
inline constexpr uint64_t PNG_WALK_BYTES = 16ULL << 20;

// The cap of a format's walk, or 0 for a format that has none.
constexpr uint64_t walk_cap_bytes(CarveFormat format) {
    switch (format) {
        case CarveFormat::Jpeg: return JPEG_WALK_BYTES;
        case CarveFormat::Png: return PNG_WALK_BYTES;
        case CarveFormat::Gif: return GIF_WALK_BYTES;
        case CarveFormat::Mp3: return MP3_WALK_BYTES;
        default: return 0;
    }
}

}  // namespace vtr
