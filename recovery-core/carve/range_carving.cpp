#include "carve/range_carving.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <tuple>

#include "carve/carved_candidates.h"
#include "carve/magic_search.h"
#include "carve/signature_table.h"
#include "disk/bad_stretch_reader.h"
#include "parallel/first_touch.h"
#include "parallel/list_walk.h"
#include "util/saturating.h"

namespace vtr {
namespace {

// Formats whose intact files state or mark their own end (an end record, a size in
// the header, a last box): a start of one whose end was not found is damaged or no
// file at all, and its default-length candidate already holds any such start after
// it. Formats whose real files often end unfound (a document of sectors, a script, a
// frame stream, a searched end marker) list every start.
bool guess_holds_guesses(CarveFormat format) {
    switch (format) {
        case CarveFormat::Zip:
        case CarveFormat::SevenZip:
        case CarveFormat::Sqlite:
        case CarveFormat::Bmp:
        case CarveFormat::Mp4:
        case CarveFormat::Webp:
        case CarveFormat::Avi: return true;
        default: return false;
    }
}

// Every start holds its lookahead in memory: only fields past it are far.
static_assert(NEAR_FIELD_BYTES == CARVE_LOOKAHEAD_BYTES);

constexpr uint64_t ALIGNMENT = 4096;
constexpr uint64_t SECTOR_BYTES = 512;
// Bytes kept before the first unjudged position: a hit's start may lie up to a
// row's header offset before its magic.
constexpr size_t START_MARGIN = 8;
constexpr size_t FORMAT_COUNT = 15;
constexpr size_t MP4_ROW = 5;
constexpr uint64_t LONGEST_WALK_BYTES = std::max({JPEG_WALK_BYTES, PNG_WALK_BYTES, GIF_WALK_BYTES, MP3_WALK_BYTES});

struct Block {
    uint64_t start = 0;
    uint64_t end = 0;
    size_t first_range = 0;
    size_t end_range = 0;
};

// Free ranges separated by allocated gaps under the merge size become one block.
std::vector<Block> group_ranges(const std::vector<ByteRange>& ranges, uint64_t limit) {
    std::vector<Block> blocks;
    for (size_t i = 0; i < ranges.size(); ++i) {
        const uint64_t start = ranges[i].start;
        const uint64_t end = std::min(limit, sat_add(ranges[i].start, ranges[i].len));
        if (end <= start) continue;
        if (!blocks.empty() && start >= blocks.back().end && start - blocks.back().end < CARVE_GAP_MERGE_BYTES) {
            blocks.back().end = end;
            blocks.back().end_range = i + 1;
        } else {
            blocks.push_back({start, end, i, i + 1});
        }
    }
    return blocks;
}

// Where the kept candidates' chain walks stopped, and how far the candidates reach:
// a later start whose walk stopped at the same step, in the same format, inside one
// of them, is part of that file.
class KeptWalks {
public:
    bool holds(size_t format, uint64_t start, const WalkStop& stop) const {
        const auto it = reach_.find(Key{format, stop.at, stop.state});
        return it != reach_.end() && start < it->second;
    }
    // `cell`: the row's largest size. A candidate holds later starts only up to the
    // next multiple of it in the volume, so a chain longer than that gives the same
    // candidates however the run is split among workers (each share keeps the first
    // start of each stop in each cell, and the joined list keeps the first of those).
    void keep(size_t format, const WalkStop& stop, uint64_t start, uint64_t end, uint64_t cell) {
        if (cell > 0) end = std::min(end, sat_mul(start / cell + 1, cell));
        uint64_t& reach = reach_[Key{format, stop.at, stop.state}];
        reach = std::max(reach, end);
        // Starts come in ascending order: a candidate ending before this one's start
        // holds no later start. Pruned when the table has doubled, so at little cost.
        if (reach_.size() >= 2 * pruned_size_) {
            std::erase_if(reach_, [&](const auto& entry) { return entry.second <= start; });
            pruned_size_ = std::max<size_t>(reach_.size(), 64);
        }
    }

private:
    using Key = std::tuple<size_t, uint64_t, uint8_t>;
    std::map<Key, uint64_t> reach_;
    size_t pruned_size_ = 64;
};

// The stretches of a format's found files that hold its later starts: from each
// file's start (or past its tag, `CarvedLength::holds_from`) to its found end, but
// for a start the file shares (its two-segment twin). Starts come in order: the
// stretches ending before one are let go as it is asked about.
class HeldStretches {
public:
    bool holds(uint64_t at) {
        if (held_.empty()) return false;
        std::erase_if(held_, [&](const Held& h) { return h.until <= at; });
        return std::any_of(held_.begin(), held_.end(),
                           [&](const Held& h) { return h.from <= at && at != h.owner; });
    }
    // `owner`: the file's start; [from, until): what it holds. Stretches that meet
    // become one, whose owner is the file reaching furthest.
    void add(uint64_t owner, uint64_t from, uint64_t until) {
        if (until <= from) return;
        for (Held& h : held_) {
            if (from > h.until || h.from > until) continue;
            if (until > h.until) h.owner = owner;
            h.from = std::min(h.from, from);
            h.until = std::max(h.until, until);
            return;
        }
        held_.push_back({owner, from, until});
    }

private:
    struct Held {
        uint64_t owner = 0;
        uint64_t from = 0;
        uint64_t until = 0;
    };
    std::vector<Held> held_;
};

// Starts ahead of the current one, each asked about once as the starts come in order.
class LaterStarts {
public:
    void add(uint64_t at) {
        if (std::find(starts_.begin(), starts_.end(), at) == starts_.end()) starts_.push_back(at);
    }
    // Whether `at` is one of them; those before it are let go.
    bool take(uint64_t at) {
        if (starts_.empty()) return false;
        bool found = false;
        std::erase_if(starts_, [&](uint64_t s) {
            found = found || s == at;
            return s <= at;
        });
        return found;
    }

private:
    std::vector<uint64_t> starts_;
};

// What a forward search learnt, in volume offsets: the first match at or after
// `from` is `at`, or none starts in [from, searched_to). Starts a few bytes apart ask
// about nearly the same bytes: each is then looked at once, not once a start.
struct ForwardMark {
    uint64_t from = UINT64_MAX;
    uint64_t searched_to = 0;
    std::optional<uint64_t> at;
};

// The first match in [lo, hi), from what `mark` knows and `find(a, b)` (the first
// match in [a, b)) for the rest.
template <class Find>
std::optional<uint64_t> forward_find(ForwardMark& mark, uint64_t lo, uint64_t hi, Find find) {
    if (lo >= hi) return std::nullopt;
    uint64_t resume = lo;
    if (mark.from <= lo && lo <= mark.searched_to) {
        if (mark.at && *mark.at >= lo) return *mark.at < hi ? mark.at : std::nullopt;
        if (!mark.at) {
            if (mark.searched_to >= hi) return std::nullopt;
            resume = mark.searched_to;
        }
    }
    const std::optional<uint64_t> found = find(resume, hi);
    if (resume == lo) mark.from = lo;
    mark.at = found;
    mark.searched_to = found ? *found : hi;
    return found;
}

class RangeCarver {
public:
    RangeCarver(const CarveSourceView& source, const std::vector<ByteRange>& ranges, const AllocationBitmap& bitmap,
                const CarveSettings& settings, const CancelFlag& cancel, WorkerOutlet& outlet, uint64_t worker)
        : source_(source), ranges_(ranges), bitmap_(bitmap), settings_(settings), cancel_(cancel), outlet_(outlet),
          worker_(worker), stretches_(source.bytes, SECTOR_BYTES, cancel, source.length),
          read_bytes_(std::clamp<uint64_t>(settings.read_bytes / ALIGNMENT * ALIGNMENT, ALIGNMENT, CARVE_READ_BYTES)),
          buffer_(new uint8_t[read_bytes_ + 2 * ALIGNMENT + 2 * CARVE_LOOKAHEAD_BYTES + START_MARGIN]),
          left_(settings.candidates_left ? settings.candidates_left
                                         : std::make_shared<std::atomic<uint64_t>>(CARVE_CANDIDATE_BUDGET)),
          preview_left_(settings.preview_left ? settings.preview_left
                                              : std::make_shared<std::atomic<uint64_t>>(CARVE_PREVIEW_FILES)),
          cell_bytes_(std::max<uint64_t>(settings.cell_bytes, 1)) {}

    enum class End { Done, Stopped, Budget };
    End carve_block(const Block& block);
    void send_batch() {
        if (batch_.empty()) return;
        outlet_.batch(std::move(batch_));
        batch_.clear();
    }
    uint64_t range_bytes_below(const Block& block, uint64_t position) const;
    // Whether one of the block's ranges holds `at`: the bytes between them are read
    // but belong to others (allocated, or another worker's share).
    bool owns(const Block& block, uint64_t at) const {
        const auto first = ranges_.begin() + static_cast<ptrdiff_t>(block.first_range);
        const auto last = ranges_.begin() + static_cast<ptrdiff_t>(block.end_range);
        auto it = std::upper_bound(first, last, at, [](uint64_t a, const ByteRange& r) { return a < r.start; });
        if (it == first) return false;
        --it;
        return at - it->start < it->len;
    }

    RangeCarveOutcome outcome;
    uint64_t done_bytes = 0;

private:
    // Judges the magics found in buffer positions [from, to); false when the budget ran out.
    bool judge(uint64_t base, size_t from, size_t to, size_t readable, const Block& block);
    // The PHP open tag check (signature_table.h) of the start at `start`, whose bytes
    // from the start on are `b`, from what the checks of the starts before it saw.
    bool php_accepts(uint64_t start, ByteView b) {
        if (b.size() < 6) return false;
        const size_t end = php_text_end(b);
        const auto binary_at = forward_find(php_binary_, start + 6, start + end, [&](uint64_t a, uint64_t z) {
            const size_t x = php_first_binary(b, static_cast<size_t>(a - start), static_cast<size_t>(z - start));
            return x < z - start ? std::optional<uint64_t>(start + x) : std::nullopt;
        });
        const size_t binary = binary_at ? static_cast<size_t>(*binary_at - start) : end;
        std::optional<size_t> halt;
        // Only a word ending by the control byte counts (15 letters: starts up to 14 before it).
        if (binary < end && binary >= 6 + 15) {
            const auto at = forward_find(php_halt_, start + 6, start + binary - 14, [&](uint64_t a, uint64_t z) {
                const auto i = php_halt_at(b, static_cast<size_t>(a - start), static_cast<size_t>(z - start) + 14);
                return i ? std::optional<uint64_t>(start + *i) : std::nullopt;
            });
            if (at) halt = static_cast<size_t>(*at - start);
        }
        return php_open_tag_verdict(b, binary, halt);
    }
    // `buffered`: the bytes the carving buffer holds from the start on, which its
    // length rule reads from memory.
    bool take_hit(const SignatureRule& rule, uint64_t start, ByteView buffered);
    // The free run at a start: hits of one run share its end, so the bitmap is walked
    // once per run, not once per hit (free space full of one magic would make that
    // quadratic).
    uint64_t free_run_at(uint64_t start) {
        if (start >= run_start_ && start < run_end_) return run_end_ - start;
        const uint64_t free = free_run_length_at(bitmap_, start, sat_sub(settings_.signature_range, start));
        if (free > 0) {
            run_start_ = start;
            run_end_ = start + free;
        }
        return free;
    }
    // A new cell begins with nothing known from the cells before it (see
    // CarveSettings::cell_bytes), but for the ZIP end records found, which only spare
    // reading them again.
    void enter_cell(uint64_t start) {
        cell_end_of(start);
        const uint64_t cell = looked_up_cell_;
        if (cell_ && *cell_ == cell) return;
        cell_ = cell;
        ZipEndIndex zip = std::move(cursors_.zip);
        cursors_ = CarveCursors{};
        cursors_.zip = std::move(zip);
        stats_.blocks = {};
        stats_.piece.clear();
        stats_.piece_at = 0;
        fragments_ = FragmentCache{};
        covered_ = {};
        spent_until_ = {};
        run_into_ = {};
        guessed_until_ = {};
        for (LookedPieces& looked : looked_) looked.reset(cell * cell_bytes_, cell_bytes_);
        // A walk from the cell's last start reads up to the longest walk's cap past it.
        for (FetchedPages& pages : fetched_) pages.reset(cell * cell_bytes_, sat_add(cell_bytes_, LONGEST_WALK_BYTES));
        cell_starts_ = 0;
        walks_ = KeptWalks{};
        // The cell's bytes that can hold a start.
        uint64_t end = std::min(sat_mul(cell + 1, cell_bytes_), settings_.signature_range);
        if (source_.length) end = std::min(end, *source_.length);
        cell_work_left_ = sat_mul(WORK_PER_CELL_BYTE, sat_sub(end, cell * cell_bytes_));
        stats_.far_refusals_left = sat_sub(end, cell * cell_bytes_) / CELL_BYTES_PER_FAR_REFUSAL;
    }
    // The end of the cell holding `at`. Starts come in order, a few bytes apart: the
    // cell last looked up mostly answers, without a division a start.
    uint64_t cell_end_of(uint64_t at) {
        if (at < looked_up_from_ || at >= looked_up_to_) {
            looked_up_cell_ = at / cell_bytes_;
            looked_up_from_ = looked_up_cell_ * cell_bytes_;
            looked_up_to_ = sat_mul(looked_up_cell_ + 1, cell_bytes_);
        }
        return looked_up_to_;
    }
    void note_work() {
        outcome.length_rule_bytes = stats_.bytes_read;
        outcome.length_rule_work = stats_.work;
        outcome.length_rule_allowance = stats_.allowance;
    }
    static bool take_one(std::atomic<uint64_t>& counter) {
        uint64_t left = counter.load(std::memory_order_relaxed);
        while (left > 0 && !counter.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {}
        return left > 0;
    }
    bool claim() {
        const bool taken = take_one(*left_);
        if (!taken) outcome.budget_reached = true;
        return taken;
    }
    // The outcome keeps the hit's numbers; only the batch shown meanwhile holds its
    // record, and only while the step's preview has room.
    void keep(const CarvedHit& hit) {
        outcome.hits.push_back(hit);
        if (!take_one(*preview_left_)) return;
        if (batch_.empty()) batch_.reserve(CARVE_BATCH_FILES);
        batch_.push_back(carved_file(hit));
        if (batch_.size() >= CARVE_BATCH_FILES) send_batch();
    }
    // Bytes past the source's end or unreadable become counted zeros; probes for the
    // end of an unreadable stretch look no further than `horizon`.
    uint64_t fill(uint64_t at, uint8_t* out, size_t n, uint64_t horizon) {
        const uint64_t unreadable = stretches_.fill(at, std::span<uint8_t>(out, n), horizon);
        outcome.unreadable_bytes = sat_add(outcome.unreadable_bytes, unreadable);
        return unreadable;
    }

    const CarveSourceView& source_;
    const std::vector<ByteRange>& ranges_;
    const AllocationBitmap& bitmap_;
    const CarveSettings& settings_;
    const CancelFlag& cancel_;
    WorkerOutlet& outlet_;
    const uint64_t worker_;
    BadStretchReader stretches_;
    const uint64_t read_bytes_;
    std::unique_ptr<uint8_t[]> buffer_;
    std::shared_ptr<std::atomic<uint64_t>> left_;
    std::shared_ptr<std::atomic<uint64_t>> preview_left_;
    std::vector<RecoverableFile> batch_;
    CarveCursors cursors_;
    HitReadStats stats_;
    FragmentCache fragments_;
    std::array<HeldStretches, FORMAT_COUNT> covered_{};
    // Where each format's guesses of starts that ran out of the cell's allowance reach.
    std::array<uint64_t, FORMAT_COUNT> spent_until_{};
    // The starts of each format in this cell that were the last a walk ran into.
    std::array<LaterStarts, FORMAT_COUNT> run_into_{};
    // Where each format's default-length guesses in this cell reach (see
    // `guess_holds_guesses`).
    std::array<uint64_t, FORMAT_COUNT> guessed_until_{};
    // The bytes the starts of each format in this cell looked at, and the pages of the
    // volume they read first, by the starts' order in the cell.
    std::array<LookedPieces, FORMAT_COUNT> looked_;
    std::array<FetchedPages, FORMAT_COUNT> fetched_;
    uint32_t cell_starts_ = 0;
    const uint64_t cell_bytes_;
    std::optional<uint64_t> cell_;
    uint64_t looked_up_cell_ = 0;  // the cell last looked up: [looked_up_from_, looked_up_to_)
    uint64_t looked_up_from_ = 0;
    uint64_t looked_up_to_ = 0;
    uint64_t cell_work_left_ = 0;
    // The last start a row passed its header check at: later rows at that start
    // give way, as the table's order says.
    std::optional<uint64_t> taken_start_;
    std::optional<uint64_t> mp4_tried_;  // the last MP4 start judged
    ForwardMark php_binary_;  // control bytes after PHP tags
    ForwardMark php_halt_;    // "__halt_compiler" after them
    uint64_t run_start_ = 0;  // [run_start_, run_end_): free, ending where allocated space
    uint64_t run_end_ = 0;    // (or the signature range) begins
    // The buffer's bytes before this volume offset may be zeros standing in for
    // unreadable ones: a length rule reads those from the volume itself.
    uint64_t substituted_until_ = 0;
    KeptWalks walks_;
};

uint64_t RangeCarver::range_bytes_below(const Block& block, uint64_t position) const {
    uint64_t covered = 0;
    for (size_t i = block.first_range; i < block.end_range; ++i) {
        const uint64_t start = ranges_[i].start;
        const uint64_t end = std::min(block.end, sat_add(start, ranges_[i].len));
        if (position <= start) break;
        covered += std::min(position, end) - start;
    }
    return covered;
}

RangeCarver::End RangeCarver::carve_block(const Block& block) {
    // The lookahead of the last starts reaches past the block, up to the range limit.
    uint64_t area_end = std::min(settings_.signature_range, sat_add(block.end, CARVE_LOOKAHEAD_BYTES));
    if (source_.length) area_end = std::min(area_end, std::max(*source_.length, block.end));
    uint64_t position = block.start - block.start % ALIGNMENT;
    size_t pending = 0;       // bytes in the buffer
    uint64_t base = position;  // volume offset of buffer[0]
    size_t next = static_cast<size_t>(block.start - position);  // first position not yet searched
    taken_start_.reset();
    mp4_tried_.reset();
    while (position < area_end) {
        if (is_cancelled(cancel_)) return End::Stopped;
        // Reads end at multiples of the read size in the volume (or at the area's
        // end), so the bytes buffered after a start are the same wherever the block
        // or the share began.
        const uint64_t read_end = std::min(area_end, sat_mul(position / read_bytes_ + 1, read_bytes_));
        const auto n = static_cast<size_t>(read_end - position);
        if (fill(position, buffer_.get() + pending, n, area_end) > 0) substituted_until_ = read_end;
        // A failing disk is not asked to read ahead what is known unreadable.
        const uint64_t ahead = stretches_.unreadable_until(read_end);
        if (source_.read_ahead && ahead < area_end) source_.read_ahead(ahead, std::min(area_end - ahead, read_bytes_));
        pending += n;
        position = read_end;
        const bool last = position >= area_end;
        // Starts are judged only with their whole lookahead in the buffer.
        const size_t judge_end = last ? pending
                                      : (pending > CARVE_LOOKAHEAD_BYTES ? pending - CARVE_LOOKAHEAD_BYTES : 0);
        if (next < judge_end && !judge(base, next, judge_end, pending, block)) return End::Budget;
        if (is_cancelled(cancel_)) return End::Stopped;
        next = std::max(next, judge_end);
        if (!last) {
            const size_t keep_from = next > START_MARGIN ? next - START_MARGIN : 0;
            std::memmove(buffer_.get(), buffer_.get() + keep_from, pending - keep_from);
            pending -= keep_from;
            base += keep_from;
            next -= keep_from;
        }
        outlet_.progress(worker_, sat_add(done_bytes, range_bytes_below(block, std::min(position, block.end))));
    }
    return End::Done;
}

// Rows of the table (bit i: row i) whose magic begins with each byte pair, so a hit
// compares only the magics that can be there.
struct RowsByPair {
    std::array<uint8_t, 65536> index{};
    std::vector<uint32_t> rows{0};
    RowsByPair() {
        const auto table = signature_table();
        for (size_t i = 0; i < table.size(); ++i) {
            const size_t pair = static_cast<size_t>(static_cast<uint8_t>(table[i].magic[0])) << 8 |
                                static_cast<uint8_t>(table[i].magic[1]);
            if (index[pair] == 0) {
                index[pair] = static_cast<uint8_t>(rows.size());
                rows.push_back(0);
            }
            rows[index[pair]] |= 1u << i;
        }
    }
    uint32_t at(const uint8_t* p) const { return rows[index[static_cast<size_t>(p[0]) << 8 | p[1]]]; }
};

const RowsByPair ROWS_BY_PAIR;

bool same_bytes(const uint8_t* p, std::string_view magic) {
    for (size_t i = 0; i < magic.size(); ++i)
        if (p[i] != static_cast<uint8_t>(magic[i])) return false;
    return true;
}

bool RangeCarver::judge(uint64_t base, size_t from, size_t to, size_t readable, const Block& block) {
    const uint8_t* data = buffer_.get();
    const auto table = signature_table();
    const SignatureRule& mp4 = table[MP4_ROW];
    auto magic_at = [&](const SignatureRule& rule, uint64_t start) {
        const uint64_t m = start + rule.header_offset;
        if (m < base || m - base + rule.magic.size() > readable) return false;
        return same_bytes(data + (m - base), rule.magic);
    };
    // false: the budget ran out.
    auto try_rule = [&](const SignatureRule& rule, uint64_t start) {
        if (start < block.start || start >= block.end || taken_start_ == start || !owns(block, start)) return true;
        if (!magic_at(rule, start)) return true;
        const size_t offset = static_cast<size_t>(start - base);
        const ByteView buffered(data + offset, readable - offset);
        const ByteView lookahead = buffered.clamp(0, CARVE_LOOKAHEAD_BYTES);
        if (rule.format == CarveFormat::Php) {
            if (!php_accepts(start, lookahead)) return true;
        } else if (rule.validator && !rule.validator(lookahead)) {
            return true;
        }
        taken_start_ = start;
        // A rule reads the buffered bytes only up to its cell's end and the lookahead
        // past it, as a worker whose share ends there holds them.
        const uint64_t cell_end = cell_end_of(start);
        const ByteView held = buffered.clamp(0, static_cast<size_t>(std::min<uint64_t>(
                                                    buffered.size(), sat_add(cell_end - start, CARVE_LOOKAHEAD_BYTES))));
        return take_hit(rule, start, start >= substituted_until_ ? held : lookahead);
    };
    // An MP4 file starts four bytes before its magic; it is judged at its start
    // when another row's magic is there too, else when its own magic is met.
    auto try_mp4 = [&](uint64_t start) {
        if (mp4_tried_ && start <= *mp4_tried_) return true;
        if (!magic_at(mp4, start)) return true;
        mp4_tried_ = start;
        return try_rule(mp4, start);
    };
    constexpr uint32_t MP4_BIT = 1u << MP4_ROW;
    constexpr uint32_t ROWS_BEFORE_MP4 = MP4_BIT - 1;
    // Starts every row of their pair would turn away are skipped inside the vector
    // pass: free space full of one magic costs compares, not a header check a copy.
    MagicPrefixScan scan(data, readable, from, true);
    for (size_t x = scan.next(); x < to; x = scan.next()) {
        const uint64_t at = base + x;
        const uint32_t rows = ROWS_BY_PAIR.at(data + x);
        if ((rows & MP4_BIT) != 0 && at >= mp4.header_offset && !try_mp4(at - mp4.header_offset)) return false;
        for (uint32_t r = rows & ROWS_BEFORE_MP4; r != 0; r &= r - 1)
            if (!try_rule(table[static_cast<size_t>(__builtin_ctz(r))], at)) return false;
        if (x + 8 <= readable && same_bytes(data + x + 4, mp4.magic) && !try_mp4(at)) return false;
        for (uint32_t r = rows & ~(ROWS_BEFORE_MP4 | MP4_BIT); r != 0; r &= r - 1)
            if (!try_rule(table[static_cast<size_t>(__builtin_ctz(r))], at)) return false;
    }
    return true;
}

bool RangeCarver::take_hit(const SignatureRule& rule, uint64_t start, ByteView buffered) {
    const auto format = static_cast<size_t>(rule.format);
    // A hit inside a file of its own format whose structure ended past it is part of
    // that file: a ZIP's local headers, an MP3's frames, a photo's thumbnail. An end
    // that a search for end bytes gave covers nothing: it may be the end of a later
    // file written over this one's tail, and that file keeps its own candidate.
    enter_cell(start);
    const bool run_into = run_into_[format].take(start);
    if (covered_[format].holds(start)) return true;
    // A start whose first bytes an earlier start of its format in this cell looked at
    // works on the cell's shared allowance; any other, on its own. So does the last
    // later start an earlier walk ran into from start to start (below): that walk
    // looked at its header, but where the walk followed it to its end or broke in it,
    // it may be a file the chain ran into, and what the chain spent of the cell must
    // not decide whether it is carved. There is at most one such start a walk.
    const bool covered = looked_[format].holds(start) && !run_into;
    // Inside the default-length guess of a start that ran out of that allowance, a
    // start is one more guess over the same bytes, but for a file a walk ran into.
    if (!run_into && start < spent_until_[format]) return true;
    const uint64_t free = free_run_at(start);
    if (free == 0) return true;
    ++outcome.length_rule_hits;
    CarvedLength length;
    bool exhausted = false;
    std::optional<uint64_t> hop;
    {
        HitReader reader(source_.bytes, stats_, cancel_, start, buffered, free, 8);
        if (covered) reader.bound_by(cell_work_left_);
        reader.know_magic(rule.magic);
        reader.mark_into(&looked_[format]);
        if (cell_starts_ < UINT32_MAX) ++cell_starts_;
        reader.read_again_from(&fetched_[format], cell_starts_, &cell_work_left_);
        length = estimate_carved_length(reader, rule, cursors_);
        if (reader.stopped()) return true;
        exhausted = reader.exhausted();
        hop = reader.last_hop();
        const uint64_t shared = covered ? std::min(cell_work_left_, reader.work()) : 0;
        cell_work_left_ -= shared;
        outcome.shared_work = sat_add(outcome.shared_work, sat_add(shared, reader.drawn()));
    }
    note_work();
    // The last later start a walk that went its own way to its end ran into is judged on
    // its own, whether the walk then followed that file to its end, or broke inside it
    // (its header was no link of the chain): it is either the chain's last link, whose
    // walk takes up the chain's steps, or a file the chain ran into. One start a walk.
    if (hop && !exhausted) run_into_[format].add(sat_add(start, *hop));
    // What a rule said after a read its allowance refused is no fact about the bytes:
    // a start it had not yet refused takes its row's default length.
    if (exhausted) {
        ++outcome.cut_short_hits;
        if (length.outcome != LengthOutcome::NotFormat) length = length_unknown();
    }
    if (length.outcome == LengthOutcome::NotFormat) return true;
    // A walk its bound stopped hides later starts by its found end alone (below).
    if (length.at_bound) length.walk_stop.reset();
    // A start whose walk went an earlier kept start's way is inside that file, like a
    // thumbnail, when that file's candidate holds it.
    if (length.walk_stop && walks_.holds(format, start, *length.walk_stop)) return true;
    CarvedSize size = carved_size(rule, length, free);
    if (size.bytes == 0) return true;
    // A guess inside an earlier guess of its format in this cell is one more guess over
    // the same bytes: a flood of starts whose structure never ends would otherwise list
    // one default-length candidate per start, until the step's candidate budget is
    // spent and the files after the flood are never carved. So is a start that only its
    // header vouches for (a tag whose audio no frame bore out), in any format: real files
    // of that shape are held only where such a guess already spans their start. A start
    // whose own bytes give its length is always listed.
    const bool guess = length.outcome == LengthOutcome::Unknown &&
                       (guess_holds_guesses(rule.format) || length.unconfirmed);
    if (guess && start < guessed_until_[format]) return true;
    if (!claim()) return false;
    if (guess) guessed_until_[format] = std::max(guessed_until_[format], sat_add(start, size.bytes));
    uint64_t found_end = 0;
    // A start whose rule ran out of allowance holds the later starts of its format
    // inside its default-length candidate in its cell (above). Its end is no fact about
    // the bytes: it holds nothing when the lists are joined, so a flood at a cell's end
    // hides no file in the next cell.
    if (exhausted) spent_until_[format] = std::max(spent_until_[format], sat_add(start, size.bytes));
    // A walk that ran into the end of the free run knows the file fills it.
    if ((length.outcome == LengthOutcome::Found || length.outcome == LengthOutcome::Truncated) && !length.searched) {
        found_end = sat_add(start, size.bytes);
        // A structure still going where the walk's bound stopped it hides the starts
        // after it only up to the next multiple of the walk's cap in the volume: a
        // chain longer than the cap then gives the same candidates wherever a worker's
        // share begins in it.
        if (const uint64_t cap = walk_cap_bytes(rule.format); length.at_bound && cap > 0)
            found_end = std::min(found_end, sat_mul(start / cap + 1, cap));
    }
    // A walk that ran from start to start into a file of its format and found the end
    // that file's structure marks ends where that file does: the file holds its own
    // start and the starts inside it, and is judged on its own (`run_into`), whatever
    // the chain spent. A chain that runs out (at its bound, the free run's end, a
    // break) holds its last link as it holds the others.
    const bool ran_into_file = hop && !exhausted && length.outcome == LengthOutcome::Found && !length.searched &&
                               !length.at_bound;
    const uint64_t holds_to = ran_into_file ? sat_add(start, *hop) : sat_add(start, size.bytes);
    found_end = std::min(found_end, holds_to);
    const uint64_t holds_from = sat_add(start, length.holds_from);
    covered_[format].add(start, std::min(holds_from, found_end), found_end);
    CarvedHit hit;
    hit.start = start;
    hit.size = size.bytes;
    hit.found_end = found_end;
    hit.holds_from = found_end > start ? std::min(holds_from, found_end) - start : 0;
    hit.row = signature_row_index(rule);
    hit.truncated = size.truncated;
    hit.cut_short = exhausted;
    hit.guessed = size.guessed;
    if (length.walk_stop) {
        hit.walked = true;
        hit.walk_stop_at = length.walk_stop->at;
        hit.walk_stop_state = length.walk_stop->state;
        hit.walk_holds_to = holds_to;
        walks_.keep(format, *length.walk_stop, start, holds_to, rule.max_size);
    }
    keep(hit);
    if (size.try_fragment) {
        auto fragment = build_carved_candidate(source_.bytes, stats_, cancel_, bitmap_, rule, start, free,
                                               settings_.signature_range, fragments_);
        note_work();
        if (fragment) {
            if (!claim()) return false;
            keep(*fragment);
        }
    }
    return true;
}

}  // namespace

Result<RangeCarveOutcome> carve_ranges(const CarveSourceView& source, const std::vector<ByteRange>& ranges,
                                       const AllocationBitmap& bitmap, const CarveSettings& settings,
                                       const CancelFlag& cancel, WorkerOutlet& outlet, uint64_t worker) {
    RangeCarver carver(source, ranges, bitmap, settings, cancel, outlet, worker);
    for (const Block& block : group_ranges(ranges, settings.signature_range)) {
        if (is_cancelled(cancel)) return fail(RecoveryError::scan_stopped());
        const auto ended = carver.carve_block(block);
        if (ended == RangeCarver::End::Stopped) return fail(RecoveryError::scan_stopped());
        carver.send_batch();
        if (ended == RangeCarver::End::Budget) break;
        carver.done_bytes = sat_add(carver.done_bytes, carver.range_bytes_below(block, block.end));
        outlet.progress(worker, carver.done_bytes);
    }
    carver.send_batch();
    return std::move(carver.outcome);
}

void drop_hits_inside_found_files(std::vector<CarvedHit>& hits) {
    std::stable_sort(hits.begin(), hits.end(), [](const CarvedHit& a, const CarvedHit& b) { return a.start < b.start; });
    // Per extension: the stretches the found files hold (a hit's two-segment twin
    // shares its start and is kept: the twin goes on past the free run the first one
    // was cut at).
    std::map<std::string_view, HeldStretches> covered;
    KeptWalks walks;
    const auto table = signature_table();
    size_t kept = 0;
    for (const CarvedHit& hit : hits) {
        HeldStretches& held = covered[table[hit.row].extension];
        if (held.holds(hit.start)) continue;
        const auto format = static_cast<size_t>(table[hit.row].format);
        const WalkStop stop{hit.walk_stop_at, hit.walk_stop_state};
        if (hit.walked && walks.holds(format, hit.start, stop)) continue;
        held.add(hit.start, sat_add(hit.start, hit.holds_from), hit.found_end);
        if (hit.walked) walks.keep(format, stop, hit.start, hit.walk_holds_to, table[hit.row].max_size);
        hits[kept++] = hit;
    }
    hits.resize(kept);
}

// A long list is built in parts on the engine's threads: most of a record's cost is
// memory touched for the first time, and threads take their page faults side by side.
std::vector<RecoverableFile> carved_files(const RangeCarveOutcome& outcome) {
    const std::vector<CarvedHit>& hits = outcome.hits;
    std::vector<RecoverableFile> files;
    grow_touched(files, hits.size());
    run_walk_items(hits.size(), walk_part_count(hits.size()), [&](size_t i) { files[i] = carved_file(hits[i]); });
    return files;
}

}  // namespace vtr
