#include "carve/hit_reader.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/saturating.h"

namespace vtr {
namespace {

constexpr uint64_t BLOCK_BYTES = 64 * 1024;
// A reader's first block: a field far from the start (a ZIP entry's end megabytes on)
// costs a small read; a walk reading on gets blocks four times larger each time.
constexpr uint64_t FIRST_BLOCK_BYTES = 4 * 1024;
// A reader's first block past the bytes every start holds is mostly a field megabytes
// on (a ZIP entry's end, an ID3 tag's end): a flood of starts reads one each, so it
// is small. A walk reading on from there gets blocks of the growing size.
constexpr uint64_t FAR_BLOCK_BYTES = 64;
constexpr uint64_t SEARCH_BYTES = 1 << 20;

// The first place in data[0, n) holding b0 then b1. Sixteen starts are compared at
// once, so the cost is the same whatever the bytes: a library search for two bytes
// goes a byte at a time, several times what its charge assumes.
const uint8_t* find_pair(const uint8_t* data, size_t n, uint8_t b0, uint8_t b1) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(static_cast<char>(b0));
    const __m128i second = _mm_set1_epi8(static_cast<char>(b1));
    for (; i + 17 <= n; i += 16) {
        const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
        const int both = _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(at, first), _mm_cmpeq_epi8(after, second)));
        if (both != 0) return data + i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(both)));
    }
#endif
    for (; i + 2 <= n; ++i)
        if (data[i] == b0 && data[i + 1] == b1) return data + i;
    return nullptr;
}

// The first occurrence in data[0, n) of `pattern` or of `other` (of the same
// length), whichever starts first. Patterns that share their first byte are found
// in one walk over that byte's occurrences, so the cost is the distance to the
// nearer one: searching each whole piece for the first pattern, and only then for
// the second before it, cost a full piece per hit when the second was near, as in
// free space full of small files of one format.
const uint8_t* find_first_of_two(const uint8_t* data, size_t n, std::string_view pattern, std::string_view other) {
    const size_t k = pattern.size();
    if (n < k) return nullptr;
    if (other.empty() && k == 2)
        return find_pair(data, n, static_cast<uint8_t>(pattern[0]), static_cast<uint8_t>(pattern[1]));
    if (other.empty()) return static_cast<const uint8_t*>(::memmem(data, n, pattern.data(), k));
    if (pattern[0] == other[0]) {
        // Both searched a stretch at a time, so the cost is the distance to the nearer
        // one: a byte-by-byte walk over the shared first byte stopped at every byte of
        // a run of it ("%" for "%%EOF" and "%PDF-").
        // Stretches grow from 256 bytes, so a near marker costs about its distance.
        size_t stretch = 256;
        for (size_t at = 0; at + k <= n; at += stretch, stretch = std::min<size_t>(stretch * 2, 64 * 1024)) {
            const size_t span = std::min(n - at, stretch + k - 1);
            const auto* a = static_cast<const uint8_t*>(::memmem(data + at, span, pattern.data(), k));
            const auto* b = static_cast<const uint8_t*>(::memmem(data + at, a ? static_cast<size_t>(a - data - at) + k - 1 : span,
                                                                 other.data(), k));
            if (a != nullptr || b != nullptr) return b != nullptr ? b : a;
        }
        return nullptr;
    }
    const void* hit = ::memmem(data, n, pattern.data(), k);
    // The second pattern only before the first one's occurrence.
    const size_t before = hit != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - data) + k - 1 : n;
    const void* second = ::memmem(data, before, other.data(), k);
    return static_cast<const uint8_t*>(second != nullptr ? second : hit);
}

}  // namespace

size_t FarPages::slot_for(uint64_t page) {
    const auto one = static_cast<size_t>(page % SETS * 2);
    const size_t other = one + 1;
    const size_t slot =
        tags_[other].page == page || (tags_[one].page != page && tags_[other].used < tags_[one].used) ? other : one;
    tags_[slot].used = ++uses_;
    return slot;
}

bool FarPages::read(ByteSource& source, uint64_t at, std::span<uint8_t> out, uint64_t until) {
    if (out.empty()) return true;
    if (tags_.empty()) {
        tags_.resize(SLOTS);
        bytes_.reset(new uint8_t[SLOTS * PAGE]);  // not value-initialised: see bytes_
    }
    uint8_t* const bytes = bytes_.get();
    const uint64_t first = at / PAGE;
    const uint64_t last = (at + out.size() - 1) / PAGE;
    // The slot holding each page, else the one of its set that served least lately.
    std::array<size_t, MOST_PAGES> held{};
    uint64_t missing_from = UINT64_MAX;
    uint64_t missing_to = 0;
    for (uint64_t page = first; page <= last; ++page) {
        const size_t slot = slot_for(page);
        held[static_cast<size_t>(page - first)] = slot;
        if (tags_[slot].page != page) {
            missing_from = std::min(missing_from, page);
            missing_to = page + 1;
        }
    }
    // The pages missing are read in one request, with the pages after them up to
    // READ_AHEAD_PAGES in all that lie wholly before `until`: the fields of the next
    // starts of a flood land there, and each request to the volume costs a call into
    // the system. Should the longer request fail, the pages asked for are read alone.
    if (missing_from < missing_to) {
        for (uint64_t page = missing_from; page < missing_to; ++page)
            tags_[held[static_cast<size_t>(page - first)]].page = UINT64_MAX;
        const uint64_t ahead_to = std::max(missing_to, std::min(missing_from + READ_AHEAD_PAGES, until / PAGE));
        bool ahead = false;
        if (ahead_to > missing_to) {
            missing_.resize(static_cast<size_t>((ahead_to - missing_from) * PAGE));
            ahead = source.read_exact(missing_from * PAGE, missing_);
        }
        if (!ahead) {
            missing_.resize(static_cast<size_t>((missing_to - missing_from) * PAGE));
            if (!source.read_exact(missing_from * PAGE, missing_)) return false;
        }
        const uint64_t read_to = ahead ? ahead_to : missing_to;
        for (uint64_t page = missing_from; page < read_to; ++page) {
            const size_t slot = page < missing_to ? held[static_cast<size_t>(page - first)] : slot_for(page);
            std::memcpy(bytes + slot * PAGE, missing_.data() + (page - missing_from) * PAGE, PAGE);
            tags_[slot].page = page;
        }
    }
    for (uint64_t page = first; page <= last; ++page) {
        const uint64_t from = std::max(at, page * PAGE);
        const uint64_t to = std::min(at + out.size(), (page + 1) * PAGE);
        const uint8_t* slot = bytes + held[static_cast<size_t>(page - first)] * PAGE;
        std::memcpy(out.data() + (from - at), slot + (from - page * PAGE), static_cast<size_t>(to - from));
    }
    return true;
}

HitReader::HitReader(ByteSource& source, HitReadStats& stats, const CancelFlag& cancel, uint64_t start,
                     ByteView head, uint64_t limit, uint64_t slack)
    : source_(source), stats_(stats), cancel_(cancel), start_(start),
      head_(head.clamp(0, static_cast<size_t>(std::min<uint64_t>(head.size(), limit)))), limit_(limit),
      slack_(slack), next_block_bytes_(FIRST_BLOCK_BYTES) {}

// A reader bound by a shared allowance adds what it drew from it.
// What it drew from the cell's allowance for reading again is added likewise.
HitReader::~HitReader() {
    stats_.allowance = sat_add(stats_.allowance, sat_add(fixed_ ? work_ : allowance(), drawn_));
}

void HitReader::note_step(uint64_t at) {
    if (uncharged_ || marks_ == nullptr) return;
    const uint64_t a = sat_add(start_, at);
    marks_->add(a, sat_add(a, 1));
}

// Only the bytes a search or scan went through are marked: not a block or piece read
// past where it stopped, nor what it stopped at. Both are where the next file of the
// format may begin (a PDF's search for its last %%EOF stops at the next document's
// header, a photo's scan at the start of the photo written over its tail), and that
// file is no part of the walk that met it.
void HitReader::mark_looked(uint64_t from, uint64_t end) {
    if (uncharged_ || marks_ == nullptr || end <= from) return;
    marks_->add(sat_add(start_, from), sat_add(start_, end));
}

void HitReader::look(uint64_t from, uint64_t end, bool span) {
    if (uncharged_ || end <= from) return;
    reach_ = std::max(reach_, std::min(end, sat_add(limit_, slack_)));
    if (span && marks_ != nullptr) marks_->add(sat_add(start_, from), sat_add(start_, end));
}

void HitReader::note_later_start(uint64_t pos) {
    if (magic_.empty() || pos < 2) return;
    const uint64_t back = std::min<uint64_t>(pos, LookedPieces::HEADER_BYTES) - 1;
    const uint64_t from = pos - back;
    const size_t n = static_cast<size_t>(back + magic_.size() - 1);
    std::optional<ByteView> held;
    if (sat_add(from, n) <= head_.size()) held = ByteView(head_.data() + from, n);
    else if (auto cached = cached_block(from); cached && cached->size() >= n) held = cached->clamp(0, n);
    if (!held) return;
    // The start nearest the step: the one whose header the step is in.
    for (size_t i = static_cast<size_t>(back); i-- > 0;) {
        if (std::memcmp(held->data() + i, magic_.data(), magic_.size()) != 0) continue;
        last_hop_ = from + i;
        return;
    }
}

uint64_t HitReader::affordable(uint64_t units) const {
    if (uncharged_ && !exhausted_) return units;
    const uint64_t cap = allowance();
    const uint64_t left = cap - std::min(work_, cap);
    if (exhausted_ || left < WORK_PER_CALL) return 0;
    return std::min(units, left - WORK_PER_CALL);
}

std::optional<ByteView> HitReader::fill_block(uint64_t offset, uint64_t need) {
    // A block stops at the limit: the slack past it is read only by a field that
    // reaches into it, as past the limit the source may end.
    const uint64_t block = !filled_ && offset >= NEAR_FIELD_BYTES ? FAR_BLOCK_BYTES : next_block_bytes_;
    const uint64_t end = std::min(sat_add(limit_, slack_),
                                  std::max(std::min(limit_, sat_add(offset, block)), sat_add(offset, need)));
    if (offset >= end) return std::nullopt;
    next_block_bytes_ = std::min(next_block_bytes_ * 4, BLOCK_BYTES);
    // Reading a block costs its bytes, whoever it serves later; a block that cannot
    // be read whole (running past the source) is not read, and the bytes asked for
    // are read alone instead. What it reads again of the pages other starts of its
    // format read first is, past what any start may, drawn from the cell's allowance.
    const uint64_t at = sat_add(start_, offset);
    const uint64_t at_end = sat_add(start_, end);
    const bool counted = pages_ != nullptr && !uncharged_;
    uint64_t again = 0;
    uint64_t past_free = 0;  // bytes read again past what the start may read again
    if (counted) {
        again = pages_->read_again(at, at_end, reader_id_);
        // A start on the cell's allowance has nothing of its own to read again on.
        const uint64_t free = fixed_ ? 0 : READ_AGAIN_FREE_BYTES;
        const uint64_t total = sat_add(read_again_, again);
        past_free = total > free ? std::min(again, total - free) : 0;
    }
    // A start on the cell's allowance pays all of it from there; one with its own
    // allowance pays what it reads again past the free bytes from the cell's.
    const uint64_t dearer = sat_mul(past_free, WORK_PER_READ_AGAIN_BYTE);
    const bool from_shared = past_free > 0 && !fixed_ && shared_ != nullptr;
    if (from_shared && dearer > *shared_) {
        exhausted_ = true;
        return std::nullopt;
    }
    const uint64_t own = end - offset - (from_shared ? past_free : 0) + WORK_PER_REQUEST +
                         (past_free > 0 && fixed_ ? dearer - past_free : 0);
    if (affordable(own) < own) {
        exhausted_ = true;
        return std::nullopt;
    }
    // The stalest block's buffer is read into in place: a block is mostly the same
    // size as the one it replaces, so no byte of it is cleared first.
    HitReadStats::Block* stalest = &stats_.blocks[0];
    for (HitReadStats::Block& b : stats_.blocks)
        if (b.used < stalest->used) stalest = &b;
    HitReadStats::BlockBytes& bytes = stalest->bytes;
    bytes.resize_for_fill(static_cast<size_t>(end - offset));
    // A small block is mostly a field far from its start, or the first bytes past it:
    // served through the far pages, a flood of such fields reads each page once.
    // Only pages wholly inside this start's free run: a page reaching past it would
    // read allocated bytes, or past the end of the source, that no rule may look at.
    const bool small = bytes.size() <= FarPages::MOST_BYTES &&
                       FarPages::pages_within(at, bytes.size(), start_, sat_add(start_, limit_));
    const bool got = (small && stats_.far_pages.read(source_, at, bytes, sat_add(start_, limit_))) ||
                     source_.read_exact(at, bytes);
    if (!got || !charge(own)) {
        bytes.clear();  // holds no byte of the volume now
        return std::nullopt;
    }
    if (counted) {
        read_again_ = sat_add(read_again_, again);
        if (from_shared) {
            *shared_ -= dearer;
            drawn_ += dearer;
            stats_.work = sat_add(stats_.work, dearer);
        }
        pages_->mark(at, at_end, reader_id_);
    }
    stats_.bytes_read = sat_add(stats_.bytes_read, bytes.size());
    filled_ = true;
    stalest->at = sat_add(start_, offset);
    stalest->used = ++stats_.uses;
    return ByteView(bytes.data(), bytes.size());
}

std::optional<ByteView> HitReader::cached_block(uint64_t offset) {
    const uint64_t at = sat_add(start_, offset);
    // The block holding the most bytes from there on: a fill just made to serve a
    // read holds all it asked for.
    HitReadStats::Block* best = nullptr;
    for (HitReadStats::Block& block : stats_.blocks) {
        if (at < block.at || at - block.at >= block.bytes.size()) continue;
        if (best == nullptr || block.at + block.bytes.size() > best->at + best->bytes.size()) best = &block;
    }
    if (best == nullptr) return std::nullopt;
    best->used = ++stats_.uses;
    const auto skip = static_cast<size_t>(at - best->at);
    return ByteView(best->bytes.data() + skip, best->bytes.size() - skip);
}

bool HitReader::read_any(uint64_t offset, std::span<uint8_t> out) {
    uint64_t end = 0;
    if (!checked_add(offset, out.size(), end) || end > sat_add(limit_, slack_)) return false;
    look(offset, end, false);
    if (!charge(sat_add(out.size(), WORK_PER_CALL))) return false;
    if (end <= head_.size()) {
        if (!out.empty()) std::memcpy(out.data(), head_.data() + offset, out.size());
        return true;
    }
    auto cached = cached_block(offset);
    if (!cached || cached->size() < out.size()) {
        // A whole block may reach into bytes that cannot be read (the slack past the
        // limit, a bad sector): then only the bytes asked for are read.
        if (out.size() > BLOCK_BYTES || !(cached = fill_block(offset, out.size())) || cached->size() < out.size()) {
            if (!charge(WORK_PER_REQUEST) || !source_.read_exact(sat_add(start_, offset), out)) return false;
            stats_.bytes_read = sat_add(stats_.bytes_read, out.size());
            return true;
        }
    }
    if (!out.empty()) std::memcpy(out.data(), cached->data(), out.size());
    return true;
}

bool HitReader::read_to_refuse(uint64_t offset, std::span<uint8_t> out) {
    if (sat_add(offset, out.size()) > NEAR_FIELD_BYTES) {
        if (stats_.far_refusals_left == 0) return false;
        --stats_.far_refusals_left;
    }
    return read(offset, out);
}

std::optional<uint8_t> HitReader::byte(uint64_t offset) {
    uint8_t b = 0;
    if (!read(offset, {&b, 1})) return std::nullopt;
    return b;
}

std::optional<uint32_t> HitReader::be32(uint64_t offset) {
    uint8_t b[4];
    if (!read(offset, b)) return std::nullopt;
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
           b[3];
}

std::optional<uint32_t> HitReader::le32(uint64_t offset) {
    uint8_t b[4];
    if (!read(offset, b)) return std::nullopt;
    return static_cast<uint32_t>(b[3]) << 24 | static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[1]) << 8 |
           b[0];
}

std::optional<uint64_t> HitReader::be64(uint64_t offset) {
    const auto high = be32(offset);
    const auto low = be32(offset + 4);
    if (!high || !low) return std::nullopt;
    return static_cast<uint64_t>(*high) << 32 | *low;
}

std::optional<size_t> HitReader::scan_byte(const uint8_t* data, size_t n, uint8_t value) {
    const auto seen = static_cast<size_t>(affordable(n));
    const void* hit = std::memchr(data, value, seen);
    const size_t found = hit != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - data) : seen;
    if (hit == nullptr && seen < n) {
        exhausted_ = true;
        return std::nullopt;
    }
    if (!charge(std::min(found + 1, n) + WORK_PER_CALL)) return std::nullopt;
    return hit != nullptr ? found : n;
}

std::optional<uint64_t> HitReader::find_byte(uint8_t value, uint64_t from, uint64_t to) {
    failed_ = false;
    to = std::min(to, sat_add(limit_, slack_));
    uint64_t at = from;
    while (at < to) {
        if (at < head_.size()) {
            const auto n = static_cast<size_t>(std::min<uint64_t>(to, head_.size()) - at);
            look(at, at + n, false);
            const auto found = scan_byte(head_.data() + at, n, value);
            mark_looked(at, at + (found ? std::min(*found, n) : n));
            if (!found) {
                failed_ = true;
                return std::nullopt;
            }
            if (*found < n) return at + *found;
            at += n;
            continue;
        }
        auto cached = cached_block(at);
        if (!cached) {
            if (is_cancelled(cancel_)) {
                stopped_ = true;
                return std::nullopt;
            }
            if (!(cached = fill_block(at, 1))) {
                failed_ = true;
                return std::nullopt;
            }
        }
        const uint64_t block_end = std::min<uint64_t>(to, at + cached->size());
        const auto n = static_cast<size_t>(block_end - at);
        look(at, block_end, false);
        const auto found = scan_byte(cached->data(), n, value);
        mark_looked(at, at + (found ? std::min(*found, n) : n));
        if (!found) {
            failed_ = true;
            return std::nullopt;
        }
        if (*found < n) return at + *found;
        at = block_end;
    }
    return std::nullopt;
}

// Reads [from, to) in 1 MiB pieces that overlap by the pattern's length less one,
// so an occurrence split between two pieces is still found.
std::optional<uint64_t> HitReader::search(std::string_view pattern, std::string_view other, uint64_t from,
                                          uint64_t to) {
    const size_t k = pattern.size();
    if (k == 0 || (!other.empty() && other.size() != k)) return std::nullopt;
    Bytes& piece = stats_.piece;
    uint64_t at = from;
    // Pieces grow from 64 KiB, so finding a near footer costs little more than its distance.
    uint64_t piece_bytes = BLOCK_BYTES;
    while (at < to && sat_add(at, k) <= std::min(sat_add(to, k - 1), limit_)) {
        if (is_cancelled(cancel_)) {
            stopped_ = true;
            return std::nullopt;
        }
        uint64_t piece_end = std::min({sat_add(at, piece_bytes), sat_add(to, k - 1), limit_});
        piece_bytes = std::min(piece_bytes * 2, SEARCH_BYTES);
        look(at, piece_end, false);
        const uint8_t* data = nullptr;
        const uint64_t abs_at = sat_add(start_, at);
        const uint64_t kept_end = stats_.piece_at + piece.size();
        if (sat_add(at, k) <= head_.size()) {
            // The bytes in memory are searched first, the rest read after them.
            piece_end = std::min<uint64_t>(piece_end, head_.size());
            data = head_.data() + at;
        } else if (abs_at >= stats_.piece_at && abs_at < kept_end && kept_end - abs_at >= k) {
            // Inside the last piece read, by this hit or an earlier one.
            piece_end = std::min(piece_end, at + (kept_end - abs_at));
            data = piece.data() + (abs_at - stats_.piece_at);
        } else {
            // Reading a piece costs its bytes, whichever later searches it serves.
            if (!charge(piece_end - at + WORK_PER_REQUEST)) {
                mark_looked(at, piece_end);
                failed_ = true;
                return std::nullopt;
            }
            piece.resize(static_cast<size_t>(piece_end - at));
            if (!source_.read_exact(abs_at, piece)) {
                mark_looked(at, piece_end);
                piece.clear();
                failed_ = true;
                return std::nullopt;
            }
            stats_.piece_at = abs_at;
            stats_.bytes_read = sat_add(stats_.bytes_read, piece.size());
            data = piece.data();
        }
        const auto n = static_cast<size_t>(piece_end - at);
        // Only what the allowance affords is searched, and only the bytes up to an
        // occurrence are charged.
        const auto seen = static_cast<size_t>(affordable(n));
        const uint8_t* hit = find_first_of_two(data, seen, pattern, other);
        mark_looked(at, hit != nullptr ? at + static_cast<uint64_t>(hit - data) : piece_end);
        if (hit == nullptr && seen < n) {
            exhausted_ = true;
            failed_ = true;
            return std::nullopt;
        }
        if (!charge((hit != nullptr ? static_cast<size_t>(hit - data) + k : n) + WORK_PER_CALL)) {
            failed_ = true;
            return std::nullopt;
        }
        if (hit != nullptr) {
            const uint64_t found = at + static_cast<uint64_t>(hit - data);
            return found < to ? std::optional<uint64_t>(found) : std::nullopt;
        }
        if (piece_end >= std::min(sat_add(to, k - 1), limit_)) break;
        at = piece_end - (k - 1);
    }
    return std::nullopt;
}

std::optional<uint64_t> HitReader::find(std::string_view pattern, uint64_t from, uint64_t to, SearchCursor* cursor,
                                        std::string_view other) {
    // An occurrence must end by the limit, so none can start after limit - k.
    to = std::min(to, sat_sub(sat_add(limit_, 1), pattern.size()));
    failed_ = false;
    if (from >= to) return std::nullopt;
    if (!charge(WORK_PER_CALL)) {
        failed_ = true;
        return std::nullopt;
    }
    if (cursor == nullptr) return search(pattern, other, from, to);
    const uint64_t abs_from = sat_add(start_, from);
    const uint64_t abs_to = sat_add(start_, to);
    uint64_t resume = from;
    if (abs_from >= cursor->from && abs_from <= cursor->searched_to) {
        if (cursor->hit && *cursor->hit >= abs_from) {
            if (*cursor->hit < abs_to) return *cursor->hit - start_;
            return std::nullopt;
        }
        if (!cursor->hit) {
            if (cursor->searched_to >= abs_to) return std::nullopt;
            resume = cursor->searched_to - start_;
        }
    }
    failed_ = false;
    const auto found = search(pattern, other, resume, to);
    if (stopped_ || failed_) return std::nullopt;
    // Only an unbroken search teaches the cursor anything: a failed read would make
    // "none before searched_to" untrue.
    if (found) {
        if (resume == from || !(abs_from >= cursor->from && abs_from <= cursor->searched_to)) cursor->from = abs_from;
        cursor->hit = start_ + *found;
        cursor->searched_to = start_ + *found;
    } else {
        if (resume == from) cursor->from = abs_from;
        cursor->hit.reset();
        cursor->searched_to = abs_to;
    }
    return found;
}

}  // namespace vtr
