#pragma once
// The bytes one signature hit's length rule may look at: everything from the hit's
// start up to its limit (the free run, the signature range, the format's cap), read
// from the volume a 64 KiB block at a time, or from the bytes the carving loop has
// buffered already. No rule can read past the limit, so a hostile length field stays
// a number. Every byte read from the volume is counted, and so is all the work the
// rules do through a reader (each byte a field read, search or walk examines, wherever
// it is served from, plus a constant per call and per walk step): the carving loop
// grants that work a budget, and a rule that finds it spent meets a read that fails.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "disk/byte_source.h"
#include "disk/cancel_flag.h"
#include "util/saturating.h"
#include "util/byte_view.h"

namespace vtr {

// What a forward search for one pattern has learnt so far, in volume offsets: the
// first occurrence starting at or after `from` is `hit`, or none starts in
// [from, searched_to). Later hits lie further on, so a search that begins inside the
// known stretch continues where the last one stopped instead of reading it again.
struct SearchCursor {
    uint64_t from = 0;
    uint64_t searched_to = 0;
    std::optional<uint64_t> hit;
};

// Units of length-rule work, each about what copying a byte costs: a byte examined
// is one unit; each read, search piece or block scanned costs WORK_PER_CALL more,
// each request to the volume WORK_PER_REQUEST, each walk step WORK_PER_STEP, each
// byte summed into a CRC WORK_PER_CRC_BYTE more and each product of running sums
// WORK_PER_SUM.
//
// Each hit has an allowance of its own, never shared with another hit:
// WORK_PER_HIT plus WORK_PER_REACH_BYTE for each byte from its start to the furthest
// byte its rule has looked at so far (its reach). A rule moves forward through its
// file, so a real file's rule pays as it goes: its costliest steps (a GIF sub-block
// of one byte, a JPEG segment of none, each a read and a step) cost under 50 units a
// byte of reach, and the few fixed reads a rule makes near its start (header fields,
// a first block of the volume) under WORK_PER_HIT. Whatever other hits did or will
// do, wherever a worker's share begins, a real file is then sized by its bytes alone
// (tests/carve/nested_files_test.cpp holds this over real files nested five deep);
// a flood of starts over the same bytes is kept to a reading of them by the memos
// (walk_memo.h) and the rules that let a kept candidate hold the starts inside it.
inline constexpr uint64_t WORK_PER_CALL = 32;
inline constexpr uint64_t WORK_PER_REQUEST = 4096;
inline constexpr uint64_t WORK_PER_STEP = 64;
inline constexpr uint64_t WORK_PER_SUM = 256;
inline constexpr uint64_t WORK_PER_CRC_BYTE = 1;
inline constexpr uint64_t WORK_PER_REACH_BYTE = 64;
inline constexpr uint64_t WORK_PER_HIT = 256 * 1024;
// The shared allowance of the starts inside bytes an earlier start of their format
// in the same cell looked at (range_carving.h), a byte of the cell: a real file
// within another of its format (a thumbnail in a photo, an archive stored in one)
// is mostly held by it unwalked, and one walked costs at most its own bytes again,
// while a flood of starts over one stretch gets a reading of its cell and no more.
inline constexpr uint64_t WORK_PER_CELL_BYTE = 6;
// What a start with an allowance of its own may read again, in blocks, of the pages
// earlier starts of its format in its cell read first (FetchedPages), before what it
// reads again is drawn from the cell's shared allowance. A real file meets such pages
// only where the block of the file before it ran on past that file's end (a block is
// at most 64 KiB, and a page read partly counts whole): two such blocks fit. A
// flood of chains each walked from its own first start to its bound reads the same
// bytes once per chain: past this, each chain's walk reads again on the cell's
// allowance, so all of them together cost the bytes once and that allowance.
inline constexpr uint64_t READ_AGAIN_FREE_BYTES = 128 * 1024;
// Each byte read again past that costs the cell's allowance this much: a byte read
// from the volume costs about three walk units in time (a 64 KiB block read from
// the system's cache, against a step and its field reads), and only floods pay it.
inline constexpr uint64_t WORK_PER_READ_AGAIN_BYTE = 3;

// Volume pages the small blocks of the hits of one carving call read (a field far
// from a start, the first bytes past it), kept by page number in a fixed number of
// slots: starts a few bytes apart whose fields lie megabytes on (a ZIP entry's end, an
// ID3 tag's end) land on a window of a few MiB ahead, so each page is read from the
// volume about once instead of once a start. It only spares reads: what a read costs
// a start is charged the same either way.
class FarPages {
public:
    static constexpr uint64_t PAGE = 4096;
    // Two slots a set: the window of a start's field and that of the field it leads
    // to (a second tag's end) may lie a multiple of the sets' span apart.
    static constexpr uint64_t SETS = 4096;
    static constexpr uint64_t SLOTS = 2 * SETS;  // 32 MiB
    // The largest read served through the pages (a reader's second block); larger
    // ones are a walk reading on, whose bytes no other start reads.
    static constexpr uint64_t MOST_BYTES = 16 * 1024;
    static constexpr size_t MOST_PAGES = MOST_BYTES / PAGE + 1;
    // Pages read in one request when one is missing: the asked-for ones and those after.
    static constexpr uint64_t READ_AHEAD_PAGES = 16;
    // Fills `out` with the bytes at `at`, through the slots; false when the pages
    // holding them cannot be read whole (the caller then reads them alone). Pages
    // read ahead lie wholly before `until` (the end of the bytes the caller may read).
    bool read(ByteSource& source, uint64_t at, std::span<uint8_t> out, uint64_t until);
    // Whether the whole pages holding `size` bytes at `at` lie in [from, to).
    static bool pages_within(uint64_t at, uint64_t size, uint64_t from, uint64_t to) {
        const uint64_t first = at / PAGE * PAGE;
        const uint64_t last = (at + size + PAGE - 1) / PAGE * PAGE;
        return first >= from && last <= to && last >= first;
    }

private:
    // Which page each slot holds, apart from the bytes: a flood's starts each look up
    // a page somewhere in a window of megabytes, and the tags of all slots fit in a
    // core's cache where one allocation a slot cost two misses a lookup.
    struct Tag {
        uint64_t page = UINT64_MAX;  // the page it holds, UINT64_MAX for none
        uint64_t used = 0;           // when it last served
    };
    // The slot to hold `page`: the one holding it, else the one of its set that
    // served least lately; marked as serving now.
    size_t slot_for(uint64_t page);
    uint64_t uses_ = 0;
    Bytes missing_;  // the pages a read missed, read at once
    std::vector<Tag> tags_;  // made on the first read
    // The slots' bytes, PAGE a slot, in one allocation left unwritten until a page is
    // read into its slot: the system backs only the slots used, so a scan whose
    // starts read a few far pages holds a few pages, not the whole 32 MiB. (Huge pages
    // made the lookups no faster, and made a few far reads cost megabytes.)
    std::unique_ptr<uint8_t[]> bytes_;
};

// What one carving call shares across its hits: the count of bytes read, and the
// last few blocks and the last search piece read, at volume offsets. Hits close
// together (a flood of one structure, a thumbnail's start inside its photo) read
// their fields in the same few blocks, often in several places at once (their
// headers, where their walks lead, a header megabytes on), and a search resumed a
// few bytes on starts inside its last piece: all are then served from memory
// instead of read again per hit.
struct HitReadStats {
    uint64_t bytes_read = 0;
    // Units of work done by all hits, and the sum of the allowances they reached.
    uint64_t work = 0;
    uint64_t allowance = 0;
    // Reads past NEAR_FIELD_BYTES made only to refuse a start that the starts of the
    // current cell may still make (the carving loop sets it as each cell begins).
    uint64_t far_refusals_left = UINT64_MAX;
    // A block's bytes, grown without clearing: every fill writes all it keeps, and a
    // flood's second fields (16 KiB blocks a start) cleared each first cost as much
    // again as reading them.
    class BlockBytes {
    public:
        uint8_t* data() { return data_.get(); }
        const uint8_t* data() const { return data_.get(); }
        size_t size() const { return size_; }
        void clear() { size_ = 0; }
        // `n` bytes whose values are left to the fill.
        void resize_for_fill(size_t n) {
            if (n > capacity_) {
                data_.reset(new uint8_t[n]);
                capacity_ = n;
            }
            size_ = n;
        }
        operator std::span<uint8_t>() { return {data_.get(), size_}; }

    private:
        std::unique_ptr<uint8_t[]> data_;
        size_t size_ = 0;
        size_t capacity_ = 0;
    };
    struct Block {
        BlockBytes bytes;
        uint64_t at = 0;
        uint64_t used = 0;  // when it last served: a fill replaces the stalest
    };
    std::array<Block, 8> blocks;
    uint64_t uses = 0;
    Bytes piece;
    uint64_t piece_at = 0;
    FarPages far_pages;
};

// A field read only to refuse a start (the bytes after a ZIP entry's stated data)
// costs a block of the volume when it lies past the bytes every start holds in
// memory (the carving lookahead). A flood of starts a few bytes apart, each naming a
// place megabytes on, would read a block per start: the starts of a cell may make
// as many such reads as reading the cell's bytes once in those blocks takes. Past
// that, a start is judged as one whose field cannot be read. Such a read never sizes
// a real file, and the starts it lets on take the guess path, where the earlier
// guesses of their format in the cell hold them (range_carving.cpp).
inline constexpr uint64_t NEAR_FIELD_BYTES = 4096;
inline constexpr uint64_t CELL_BYTES_PER_FAR_REFUSAL = 4096;

// The 16-byte pieces of a cell that the starts of one format searched through or
// stepped on in their walks: a later start whose first bytes lie in one is on an
// earlier start's path. A field read at one place (a ZIP entry's end megabytes on)
// marks nothing: a flood of such reads lands on real files too.
class LookedPieces {
public:
    static constexpr uint64_t PIECE = 16;
    // The bytes a start's header takes up, for the test: a walk from an earlier start
    // lands on a field a few bytes in, not on the start's first byte.
    static constexpr uint64_t HEADER_BYTES = 16;
    void reset(uint64_t cell_start, uint64_t cell_bytes) {
        cell_start_ = cell_start;
        run_from_ = run_to_ = 0;
        pieces_ = (cell_bytes + PIECE - 1) / PIECE;
        bits_.clear();  // made on the first mark: most formats mark nothing in a cell
    }
    bool holds(uint64_t start) const {
        return marked(start) || marked(sat_add(start, HEADER_BYTES - 1));
    }
    // Marks the pieces of [a, b) that lie in the cell.
    void add(uint64_t a, uint64_t b) {
        if (b <= cell_start_ || a >= b) return;
        // Starts come in order and mostly look on from where the last left off: only
        // the bytes past the last stretch marked are marked again.
        if (a >= run_from_ && a <= run_to_) {
            if (b <= run_to_) return;
            a = run_to_;
            run_to_ = b;
        } else {
            run_from_ = a;
            run_to_ = b;
        }
        if (bits_.empty()) bits_.assign(static_cast<size_t>((pieces_ + 63) / 64), 0);
        const uint64_t first = (std::max(a, cell_start_) - cell_start_) / PIECE;
        const uint64_t last = std::min((b - 1 - cell_start_) / PIECE, pieces_ == 0 ? 0 : pieces_ - 1);
        for (uint64_t p = first; p <= last && p < pieces_; ++p) {
            if (p % 64 == 0 && p + 63 <= last) {
                bits_[static_cast<size_t>(p / 64)] = ~uint64_t{0};
                p += 63;
                continue;
            }
            bits_[static_cast<size_t>(p / 64)] |= uint64_t{1} << (p % 64);
        }
    }

private:
    bool marked(uint64_t at) const {
        if (at < cell_start_) return false;
        const uint64_t p = (at - cell_start_) / PIECE;
        return p < pieces_ && !bits_.empty() && (bits_[static_cast<size_t>(p / 64)] >> (p % 64) & 1) != 0;
    }
    uint64_t cell_start_ = 0;
    uint64_t run_from_ = 0;  // the last stretch marked: [run_from_, run_to_)
    uint64_t run_to_ = 0;
    uint64_t pieces_ = 0;
    std::vector<uint64_t> bits_;
};

// Which start of one format in a cell first read each 4 KiB page of the volume into
// a block, from the cell's start up to a walk's longest reach past its end. A start
// reading again what an earlier start of its format read is reading no new bytes:
// real files of one format lie apart (one inside another is held by it unread), so
// a start meets such pages only at its edges, where the last block of the file
// before it ran past that file's end. Many walks over the same bytes (interleaved
// chains, each walked from its first start to its bound) read them again each.
class FetchedPages {
public:
    static constexpr uint64_t PAGE = 4096;
    void reset(uint64_t from, uint64_t bytes) {
        from_ = from;
        pages_ = (bytes + PAGE - 1) / PAGE;
        first_.clear();  // made on the first block read: most formats read none
    }
    // Bytes of [a, b) in pages a start other than `reader` read first (ids from 1).
    uint64_t read_again(uint64_t a, uint64_t b, uint32_t reader) const {
        uint64_t again = 0;
        walk(a, b, [&](uint64_t p, uint64_t bytes) {
            const uint32_t owner = first_[static_cast<size_t>(p)];
            if (owner != 0 && owner != reader) again += bytes;
        });
        return again;
    }
    // Marks the pages of [a, b) no start read yet as read first by `reader`.
    void mark(uint64_t a, uint64_t b, uint32_t reader) {
        if (first_.empty() && pages_ > 0) first_.assign(static_cast<size_t>(pages_), 0);
        walk(a, b, [&](uint64_t p, uint64_t) {
            uint32_t& owner = first_[static_cast<size_t>(p)];
            if (owner == 0) owner = reader;
        });
    }

private:
    // Calls f(page, bytes of [a, b) in it) for each page of the window [a, b) touches.
    template <class F>
    void walk(uint64_t a, uint64_t b, F f) const {
        if (first_.empty() || b <= from_ || a >= b) return;
        a = std::max(a, from_);
        const uint64_t last = std::min((b - 1 - from_) / PAGE + 1, pages_);
        for (uint64_t p = (a - from_) / PAGE; p < last; ++p) {
            const uint64_t page_at = from_ + p * PAGE;
            f(p, std::min(b, page_at + PAGE) - std::max(a, page_at));
        }
    }

    uint64_t from_ = 0;
    uint64_t pages_ = 0;
    std::vector<uint32_t> first_;
};

class HitReader {
public:
    // `head`: bytes already in memory from `start` on (may be empty). `limit`: bytes
    // from start that may be read; `slack`: how far past it a fixed-size field may
    // still be read (the MP4 64-bit size).
    HitReader(ByteSource& source, HitReadStats& stats, const CancelFlag& cancel, uint64_t start, ByteView head,
              uint64_t limit, uint64_t slack = 0);
    // Adds the allowance this reader reached to the stats' sum.
    ~HitReader();
    HitReader(const HitReader&) = delete;
    HitReader& operator=(const HitReader&) = delete;

    uint64_t start() const { return start_; }
    uint64_t limit() const { return limit_; }
    // Bytes the source holds from volume offset 0, when known: a structure stated to
    // run past them cannot be a file on this source.
    std::optional<uint64_t> source_length() const { return source_.length(); }

    // Fills `out` with the bytes at start + offset; false past the limit (plus slack)
    // or when the volume cannot be read there.
    bool read(uint64_t offset, std::span<uint8_t> out) {
        // Bytes in memory, as most of a start's header fields are: the bookkeeping of
        // read_any (look, then charge) done here, without its calls, for the flood of
        // starts whose checks read a dozen fields each.
        if (out.empty() || offset > head_.size() || out.size() > head_.size() - offset || uncharged_)
            return read_any(offset, out);
        const uint64_t end = offset + out.size();  // within the head, so within the limit
        reach_ = std::max(reach_, end);
        if (!charge(out.size() + WORK_PER_CALL)) return false;
        std::memcpy(out.data(), head_.data() + offset, out.size());
        return true;
    }
    // A read whose bytes can only refuse the start: past NEAR_FIELD_BYTES it draws on
    // the cell's far refusals, and once they are spent it is not made (false, nothing
    // charged to this reader), so the check lets the start on.
    bool read_to_refuse(uint64_t offset, std::span<uint8_t> out);
    std::optional<uint8_t> byte(uint64_t offset);
    std::optional<uint32_t> be32(uint64_t offset);
    std::optional<uint32_t> le32(uint64_t offset);
    std::optional<uint64_t> be64(uint64_t offset);

    // Offset (relative to start) of the first occurrence of `pattern` starting in
    // [from, to), to clamped to the limit. A read failure or a stop ends the search
    // with nothing. With a cursor, what earlier searches learnt is reused and kept.
    // `other`, when given, is a second pattern of the same length: the first
    // occurrence of either is found in the one pass (a cursor then serves the pair).
    std::optional<uint64_t> find(std::string_view pattern, uint64_t from, uint64_t to,
                                 SearchCursor* cursor = nullptr, std::string_view other = {});

    // Offset of the first byte equal to `value` in [from, to), read through the
    // block cache: the entropy-coded data of a JPEG is walked this way.
    std::optional<uint64_t> find_byte(uint8_t value, uint64_t from, uint64_t to);

    // True when the last find or find_byte met a read it could not make: its "none"
    // then says nothing of the bytes it did not see.
    bool search_failed() const { return failed_; }

    // True once the stop flag was seen during a long search.
    bool stopped() const { return stopped_; }

    // Spends `units` of this hit's allowance; false (and from then on for every read,
    // search and step of this reader) once it would be exceeded.
    bool charge(uint64_t units) {
        if (uncharged_ && !exhausted_) {
            stats_.work = sat_add(stats_.work, units);
            return true;
        }
        const uint64_t cap = allowance();
        if (exhausted_ || units > cap || work_ > cap - units) {
            exhausted_ = true;
            return false;
        }
        work_ += units;
        stats_.work = sat_add(stats_.work, units);
        return true;
    }
    // Counts the bytes [from, end) (relative to start) as looked at: the allowance
    // grows with the furthest of them. `span`: a stretch searched through, which
    // later starts inside it are judged to share (a field read at one place is not).
    void look(uint64_t from, uint64_t end, bool span = true);
    // A walk's step at `at` (relative to start): a later start there is on this walk.
    void note_step(uint64_t at);
    // Where the stretches searched and the places stepped on are marked.
    void mark_into(LookedPieces* marks) { marks_ = marks; }
    uint64_t work() const { return work_; }
    uint64_t allowance() const {
        if (fixed_) return *fixed_;
        return sat_add(WORK_PER_HIT, sat_mul(WORK_PER_REACH_BYTE, reach_));
    }
    // Bounds this reader by `units` in all, whatever it reaches.
    void bound_by(uint64_t units) { fixed_ = units; }
    // The magic that begins a start of this reader's format, for `note_later_start`.
    void know_magic(std::string_view magic) { magic_ = magic; }
    // When `pos` (a walk's step) lies in the header of a later start of this reader's
    // format (its magic begins 1 to LookedPieces::HEADER_BYTES - 1 bytes before `pos`),
    // that start is the last one the walk ran into (`last_hop`).
    // Looked for in the bytes already in memory, at no charge: a step is charged.
    void note_later_start(uint64_t pos);
    // The offset (relative to start) of the last later start whose header a step of
    // this reader's walk landed in.
    std::optional<uint64_t> last_hop() const { return last_hop_; }
    // A walk that took up an earlier walk's steps took up the starts it ran into too
    // (`at` relative to start; ignored when not past the last one this walk saw).
    void take_up_hop(uint64_t at) {
        if (!last_hop_ || at > *last_hop_) last_hop_ = at;
    }
    // Blocks this reader reads are marked in `pages` as read by reader `id`; beyond
    // READ_AGAIN_FREE_BYTES, bytes read again that other starts read first are
    // drawn from `shared` (the cell's allowance) instead of this reader's own.
    void read_again_from(FetchedPages* pages, uint32_t id, uint64_t* shared) {
        pages_ = pages;
        reader_id_ = id;
        shared_ = shared;
    }
    // Units this reader drew from the shared allowance for reading again.
    uint64_t drawn() const { return drawn_; }
    // While set, the work done is counted in the stats but neither spends nor grows
    // this reader's allowance: for a search whose total cost a memo of the whole
    // call bounds already (the ZIP end records, each byte searched once), so what it
    // costs a start depends on what earlier starts searched, which must not decide
    // whether the start runs out of work.
    void set_uncharged(bool uncharged) { uncharged_ = uncharged; }
    // True once this reader was refused work: what it reported since is a read that
    // failed, not a fact about the bytes.
    bool exhausted() const { return exhausted_; }

private:
    // read() for any bytes: in memory, in a shared block, or read from the volume.
    bool read_any(uint64_t offset, std::span<uint8_t> out);
    // Marks [from, end) (relative to start) as searched through, for later starts.
    void mark_looked(uint64_t from, uint64_t end);
    // Units of work the allowance still affords beyond a call's constant, up to `units`.
    uint64_t affordable(uint64_t units) const;
    // The index of the first `value` in data[0, n) (n when none), scanning and charging
    // only what the allowance affords; none when it cannot finish.
    std::optional<size_t> scan_byte(const uint8_t* data, size_t n, uint8_t value);
    // Reads the block from start + offset on, at least `need` bytes of it, into the
    // stalest shared block; its bytes from there on (what cached_block would now give:
    // no other block holds as many), or none when it cannot be read.
    std::optional<ByteView> fill_block(uint64_t offset, uint64_t need);
    // Bytes of a shared block from start + offset on, or none when neither holds that byte.
    std::optional<ByteView> cached_block(uint64_t offset);
    std::optional<uint64_t> search(std::string_view pattern, std::string_view other, uint64_t from, uint64_t to);

    ByteSource& source_;
    HitReadStats& stats_;
    const CancelFlag& cancel_;
    uint64_t start_;
    ByteView head_;
    uint64_t limit_;
    uint64_t slack_;
    bool stopped_ = false;
    bool failed_ = false;  // the last search met a read it could not make
    bool exhausted_ = false;
    uint64_t work_ = 0;   // units this reader spent
    uint64_t reach_ = 0;  // bytes from start its rule has looked at
    uint64_t next_block_bytes_;  // the next block it fills: small first, growing while it reads on
    bool filled_ = false;  // it has read a block
    std::optional<uint64_t> fixed_;
    LookedPieces* marks_ = nullptr;
    bool uncharged_ = false;
    FetchedPages* pages_ = nullptr;
    uint32_t reader_id_ = 0;
    uint64_t* shared_ = nullptr;
    uint64_t read_again_ = 0;  // bytes of its blocks other starts read first
    uint64_t drawn_ = 0;
    std::string_view magic_;
    std::optional<uint64_t> last_hop_;
};

}  // namespace vtr
