#include "carve/snapshot_cache.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "carve/snapshot_claims.h"
#include "recover/output_name.h"
#include "recover/output_stats.h"
#include "recover/unique_fd.h"
#include "refine/sample_checks.h"
#include "sink/scan_units.h"
#include "util/hash.h"
#include "util/saturating.h"
#include "util/text.h"
#include "parallel/list_walk.h"

namespace vtr {
namespace {

constexpr size_t NAME_CHARACTERS = 180;
constexpr size_t COPY_BYTES = 1 << 20;
const char* const DEGENERATE = "scan-time snapshot content is degenerate; original data was cleared before it could be cached";
const char* const LOW_ON_SPACE = "scan-time snapshot cache stopped because the temp directory is low on free space";
const char* const OVERLAPPING_CARVED =
    "scan-time snapshot skipped because another candidate's snapshot holds some of its carved bytes";
const char* const NESTED_TOO_DEEP =
    "scan-time snapshot skipped because its bytes were already copied for four candidates nested inside one another";
// How many copies made from kept copies may hold one kept byte: files nest four deep
// (a stored archive of PDFs of photos with their thumbnails holds a thumbnail's bytes
// in three pieces besides the archive), while a flood's starts nest inside one another
// by the thousand, each a copy of nearly the same bytes.
constexpr uint32_t PIECE_DEPTH = 4;
// What one snapshot file made from kept copies costs at least, in bytes of the call's
// allowance for such copies: creating, writing and closing a file of a few hundred
// bytes costs about as much as writing 64 KiB (40 and 100 us measured for 300 bytes
// and 64 KiB), so thousands of tiny pieces inside a kept copy cost a bounded time.
constexpr uint64_t COPY_FILE_CHARGE = 64 * 1024;

std::string cached_note(uint64_t bytes) {
    return "scan-time snapshot cached " + format_size_text(bytes) +
           "; recovery will use the snapshot before the original data location";
}

bool is_cached_source(DiscoverySource source) {
    switch (source) {
        case DiscoverySource::Mft:
        case DiscoverySource::MftCarved:
        case DiscoverySource::RecycleBin:
        case DiscoverySource::NtfsIndex:
        case DiscoverySource::NtfsUsn:
        case DiscoverySource::NtfsMftSlack:
        case DiscoverySource::FatDirectory:
        case DiscoverySource::ExFatDirectory:
        case DiscoverySource::ExtDirectory:
        case DiscoverySource::Signature: return true;
        default: return false;
    }
}

// The first `count` Unicode characters of valid UTF-8 text.
std::string_view first_characters(std::string_view text, size_t count) {
    size_t i = 0;
    for (size_t n = 0; n < count && i < text.size(); ++n) {
        ++i;
        while (i < text.size() && (static_cast<uint8_t>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return text.substr(0, i);
}

// What a copy writes into: the open file, and whether the file system ran full.
struct SnapshotSink {
    int fd = -1;
    bool no_space = false;
};

Result<void> write_all(SnapshotSink& sink, const uint8_t* data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(sink.fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) {
            sink.no_space = errno == ENOSPC || errno == EDQUOT;
            return fail(RecoveryError::os(errno));
        }
        if (w == 0) return fail(RecoveryError::io("failed to write whole buffer"));
        data += w;
        n -= static_cast<size_t>(w);
    }
    return {};
}

Result<void> copy_extent_to_snapshot(VolumeReader& reader, SnapshotSink& sink, OutputByteStats& stats, Bytes& buffer,
                                     uint64_t offset, uint64_t length) {
    uint64_t done = 0;
    while (done < length) {
        const auto piece = static_cast<size_t>(std::min<uint64_t>({length - done, COPY_BYTES, buffer.size()}));
        std::span<uint8_t> part(buffer.data(), piece);
        TRY(read_volume_at(reader, sat_add(offset, done), part));
        TRY(write_all(sink, part.data(), piece));
        stats.update(ByteView(part.data(), piece));
        done += piece;
    }
    return {};
}

enum class CopyEnd { Next, Stop };

// Volume bytes a set of candidates reads, as disjoint [start, end) extents.
class ByteExtents {
public:
    bool overlaps(const SourcePieces& pieces) const {
        for (const auto& [offset, length] : pieces) {
            if (length == 0) continue;  // reads nothing
            const uint64_t end = sat_add(offset, length);
            auto next = ends_.upper_bound(offset);  // the first extent starting after the piece's start
            if (next != ends_.end() && next->first < end) return true;
            if (next != ends_.begin() && std::prev(next)->second > offset) return true;
        }
        return false;
    }
    // Extents the pieces overlap or touch are merged with them (a candidate's own
    // runs may map the same clusters twice).
    void add(const SourcePieces& pieces) {
        for (const auto& [offset, length] : pieces) {
            if (length == 0) continue;
            uint64_t start = offset;
            uint64_t end = sat_add(offset, length);
            auto it = ends_.upper_bound(start);
            if (it != ends_.begin() && std::prev(it)->second >= start) it = std::prev(it);
            while (it != ends_.end() && it->first <= end) {
                start = std::min(start, it->first);
                end = std::max(end, it->second);
                it = ends_.erase(it);
            }
            ends_.emplace(start, end);
        }
    }

private:
    std::map<uint64_t, uint64_t> ends_;  // start -> end
};

// One stretch of a copy's bytes, in the file's order: read from the volume, or (with
// a copy) from that kept copy's file at copy_offset.
struct Stretch {
    uint64_t offset = 0;  // on the volume
    uint64_t length = 0;
    std::optional<size_t> copy;
    uint64_t copy_offset = 0;
};

// A candidate's bytes split by what the call's kept copies hold: `fresh` bytes are
// still to be read from the volume, `held` ones are in kept copies.
struct Layout {
    std::vector<Stretch> stretches;
    uint64_t fresh = 0;
    uint64_t held = 0;
};

// Where the call's kept copies hold volume bytes: disjoint stretches, each in one
// kept copy at an offset of its file. A volume byte is read once: a later candidate
// reading it takes it from the copy that holds it.
class KeptStretches {
public:
    uint64_t bytes_held(uint64_t offset, uint64_t length) const {
        uint64_t held = 0;
        visit(offset, length, [&](uint64_t, uint64_t n, const Held* h) { held += h != nullptr ? n : 0; });
        return held;
    }
    bool holds_any(const SourcePieces& pieces) const {
        return std::any_of(pieces.begin(), pieces.end(),
                           [&](const auto& piece) { return bytes_held(piece.first, piece.second) > 0; });
    }
    Layout layout(const SourcePieces& pieces) const {
        Layout out;
        for (const auto& [offset, length] : pieces) {
            visit(offset, length, [&](uint64_t at, uint64_t n, const Held* h) {
                if (h == nullptr) {
                    out.stretches.push_back({at, n, std::nullopt, 0});
                    out.fresh += n;
                    return;
                }
                out.stretches.push_back({at, n, h->copy, h->copy_offset + (at - h->start)});
                out.held += n;
            });
        }
        return out;
    }
    // The bytes of [offset, offset + length) not yet held are now held by `copy`,
    // whose file has the byte at `offset` at `copy_offset` (a candidate's runs may
    // map bytes twice: the first place holds them).
    void add(uint64_t offset, uint64_t length, size_t copy, uint64_t copy_offset) {
        std::vector<Held> gaps;
        visit(offset, length, [&](uint64_t at, uint64_t n, const Held* h) {
            if (h == nullptr) gaps.push_back({at, at + n, copy, copy_offset + (at - offset)});
        });
        for (const Held& gap : gaps) held_.emplace(gap.start, gap);
    }

private:
    struct Held {
        uint64_t start = 0;
        uint64_t end = 0;
        size_t copy = 0;
        uint64_t copy_offset = 0;  // of `start` in the copy's file
    };
    // Calls f(at, n, held or nullptr) for the parts of [offset, offset + length) in order.
    template <typename F>
    void visit(uint64_t offset, uint64_t length, F&& f) const {
        uint64_t at = offset;
        const uint64_t end = sat_add(offset, length);
        auto it = held_.upper_bound(at);
        if (it != held_.begin() && std::prev(it)->second.end > at) it = std::prev(it);
        while (at < end) {
            if (it == held_.end() || it->first >= end) {
                f(at, end - at, nullptr);
                return;
            }
            if (it->first > at) {
                f(at, it->first - at, nullptr);
                at = it->first;
            }
            const uint64_t stop = std::min(end, it->second.end);
            f(at, stop - at, &it->second);
            at = stop;
            ++it;
        }
    }
    std::map<uint64_t, Held> held_;  // by start
};

// How many copies made from kept copies hold each volume byte: a step function,
// the count from each key to the next.
class PieceDepth {
public:
    uint32_t deepest(const SourcePieces& pieces) const {
        uint32_t most = 0;
        for (const auto& [offset, length] : pieces) {
            if (length == 0) continue;
            const uint64_t end = sat_add(offset, length);
            auto it = steps_.upper_bound(offset);
            if (it != steps_.begin()) --it;
            for (; it != steps_.end() && it->first < end; ++it) most = std::max(most, it->second);
        }
        return most;
    }
    void add(const SourcePieces& pieces) {
        for (const auto& [offset, length] : pieces) {
            if (length == 0) continue;
            const uint64_t end = sat_add(offset, length);
            split(end);
            for (auto it = split(offset); it != steps_.end() && it->first < end; ++it) ++it->second;
        }
    }

private:
    // The step starting at `at`, made by splitting the one holding it.
    std::map<uint64_t, uint32_t>::iterator split(uint64_t at) {
        auto it = steps_.upper_bound(at);
        const uint32_t count = it == steps_.begin() ? 0 : std::prev(it)->second;
        return steps_.insert_or_assign(at, count).first;
    }
    std::map<uint64_t, uint32_t> steps_;
};

Result<void> copy_kept_stretch(int copy_fd, uint64_t offset, uint64_t length, SnapshotSink& sink,
                               OutputByteStats& stats, Bytes& buffer) {
    uint64_t done = 0;
    while (done < length) {
        const auto piece = static_cast<size_t>(std::min<uint64_t>({length - done, COPY_BYTES, buffer.size()}));
        const ssize_t got = ::pread(copy_fd, buffer.data(), piece, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(RecoveryError::os(errno));
        if (got == 0) return fail(RecoveryError::io("a kept snapshot ended before the bytes it holds"));
        TRY(write_all(sink, buffer.data(), static_cast<size_t>(got)));
        stats.update(ByteView(buffer.data(), static_cast<size_t>(got)));
        done += static_cast<uint64_t>(got);
    }
    return {};
}

// What one call keeps from file to file.
struct CallState {
    // Copies kept that read the volume: the call's limit of files counts these.
    size_t kept = 0;
    bool limit_warned = false;
    // Bytes read from the volume for the call's copies, kept or not: the budget bounds
    // the work, so free space full of files whose copies are refused (cleared, short)
    // cannot make the call read without end.
    uint64_t spent = 0;
    // Bytes written from kept copies (a copy made of them alone charged at least
    // COPY_FILE_CHARGE): bounded by the same budget, so pieces inside kept copies
    // cost at most as much again.
    uint64_t reused = 0;
    Bytes buffer;  // grown by the copies as they need it
    // Buffers of read-aheads whose turn is over, for the next windows' reads: a large
    // buffer freed goes back to the system, and a new one costs a page fault and a
    // clearing of every page again, most of a large copy's time. At most
    // SPARE_BYTES are kept.
    std::vector<Bytes> spare;
    // The pieces of every copy of the call found cleared: a later candidate reading
    // the very same bytes (a directory entry and the record it names are one file)
    // is cleared too, and is marked so without copying them again.
    std::set<SourcePieces> cleared;
    // Their first pieces' offsets and sizes, to look a candidate up without building
    // its pieces: most of a flood's candidates are in no such set.
    std::set<std::pair<uint64_t, uint64_t>> cleared_firsts;
    // The volume bytes the kept copies that read them hold, and those copies' files
    // (open, to read them back); and every kept copy's file by its pieces: a candidate
    // reading the very same bytes shares the copy.
    KeptStretches held;
    std::vector<UniqueFd> kept_files;
    PieceDepth depth;  // of the copies made from kept copies alone
    std::map<SourcePieces, std::string> copies;
    // The most bytes the last room check found room for, while the call has written
    // nothing since: a check for as many bytes or fewer would answer the same (the
    // file system's free space changes through the call's own copies, and through
    // other programs, whose writes no check orders against anyway).
    uint64_t room_known = 0;
    bool room_checked = false;
    std::string over_budget;  // the note of a candidate past the budget
};

void note_cleared(const SourcePieces& pieces, CallState& call) {
    if (pieces.empty()) return;
    call.cleared.insert(pieces);
    call.cleared_firsts.emplace(pieces.front().first, pieces.front().second);
}

bool is_cleared(const RecoverableFile& file, const CallState& call) {
    if (call.cleared.empty()) return false;
    std::optional<std::pair<uint64_t, uint64_t>> first;
    for_each_source_piece(file, [&](uint64_t offset, uint64_t length) {
        if (!first) first.emplace(offset, length);
    });
    if (!first || !call.cleared_firsts.contains(*first)) return false;
    const std::optional<SourcePieces> pieces = source_pieces(file);
    return pieces && call.cleared.contains(*pieces);
}

bool room_for(const SnapshotFolder& folder, uint64_t bytes, const SnapshotSettings& settings, CallState& call) {
    if (call.room_checked && bytes <= call.room_known) return true;
    if (!snapshot_room_for(folder, bytes, settings)) return false;
    call.room_known = call.room_checked ? std::max(call.room_known, bytes) : bytes;
    call.room_checked = true;
    return true;
}

// What the candidate's bytes, read ahead of its turn, say its copy would be. A copy
// that would be removed again (its bytes cleared, or fewer than the file's size)
// is then not made at all: its turn marks the candidate as that copy would. A whole
// file's bytes are kept for its copy, so no byte is read twice.
struct ReadAhead {
    enum class End : uint8_t { Unread, Whole, Degenerate, Short } end = End::Unread;
    OutputByteStats stats;  // of the bytes read
    Bytes bytes;            // Whole: the file's bytes
};

// `buffer`: a spare one to read into (its old bytes are overwritten).
ReadAhead read_ahead(VolumeReader& reader, const RecoverableFile& file, Bytes buffer) {
    const std::optional<SourcePieces> pieces = source_pieces(file);
    if (!pieces) return {};  // the copy in its turn tells why
    uint64_t total = 0;
    for (const auto& [offset, length] : *pieces) total = sat_add(total, length);
    if (total > SNAPSHOT_MAX_FILE_BYTES) return {};
    ReadAhead ahead;
    // A spare too small is let go before the larger one is made: growing it would
    // hold both at once (candidates come smallest first, so most spares are).
    if (buffer.capacity() < total) Bytes().swap(buffer);
    ahead.bytes = std::move(buffer);
    ahead.bytes.resize(static_cast<size_t>(total));
    OutputByteStats& stats = ahead.stats;
    size_t at = 0;
    for (const auto& [offset, length] : *pieces) {
        std::span<uint8_t> part(ahead.bytes.data() + at, static_cast<size_t>(length));
        if (!read_volume_at(reader, offset, part)) return {};
        stats.update(ByteView(part.data(), part.size()));
        at += part.size();
    }
    ahead.end = is_degenerate_output(stats)   ? ReadAhead::End::Degenerate
                : stats.total != file.size ? ReadAhead::End::Short
                                           : ReadAhead::End::Whole;
    // Only a whole file's bytes are copied; the buffer of the others is kept for reuse.
    if (ahead.end != ReadAhead::End::Whole) ahead.bytes.clear();
    return ahead;
}

void note_short_copy(RecoverableFile& file, uint64_t written) {
    push_unique_note(file.notes, "scan-time snapshot skipped because only " + format_size_text(written) + " of " +
                                     format_size_text(file.size) + " could be cached");
}

// Writes the copy's stretches in order, from the volume or from the kept copies
// that hold them. `buffer` is the call's one copy buffer: grown to the largest piece
// a copy needs, never made afresh per file (a fresh megabyte for each of thousands of
// small files cost more than their copies).
Result<void> write_stretches(VolumeReader& reader, const RecoverableFile& file, const Layout& layout,
                             SnapshotSink& sink, OutputByteStats& stats, CallState& call) {
    const auto most = static_cast<size_t>(std::min<uint64_t>(file.size, COPY_BYTES));
    if (call.buffer.size() < most) call.buffer.resize(most);
    for (const Stretch& s : layout.stretches) {
        if (s.copy) {
            TRY(copy_kept_stretch(call.kept_files[*s.copy].get(), s.copy_offset, s.length, sink, stats, call.buffer));
            continue;
        }
        const uint64_t before = stats.total;
        const Result<void> read = copy_extent_to_snapshot(reader, sink, stats, call.buffer, s.offset, s.length);
        call.spent = sat_add(call.spent, stats.total - before);
        if (!read) return read;
    }
    return {};
}

// A kept copy: the candidate names it, later candidates reading the very same bytes
// share it, and the volume bytes it read are held for later candidates to take from it.
void keep_copy(RecoverableFile& file, const std::optional<SourcePieces>& pieces, const Layout& layout,
               std::string path, UniqueFd fd, CallState& call) {
    file.cached_copy_path = std::move(path);
    push_unique_note(file.notes, cached_note(file.size));
    if (pieces) call.copies.emplace(*pieces, *file.cached_copy_path);
    if (layout.fresh == 0) {
        if (pieces) call.depth.add(*pieces);
        return;
    }
    ++call.kept;
    const size_t copy = call.kept_files.size();
    uint64_t at = 0;
    for (const Stretch& s : layout.stretches) {
        if (!s.copy) call.held.add(s.offset, s.length, copy, at);
        at += s.length;
    }
    call.kept_files.push_back(std::move(fd));
}

CopyEnd cache_one(VolumeReader& reader, RecoverableFile& file, const std::optional<SourcePieces>& pieces,
                  const Layout& layout, const ReadAhead& ahead, SnapshotFolder& folder,
                  const SnapshotSettings& settings, std::vector<std::string>& warnings, CallState& call) {
    if (!room_for(folder, file.size, settings, call)) {
        folder.full = true;
        warnings.emplace_back(LOW_ON_SPACE);
        return CopyEnd::Stop;
    }
    // The bytes read ahead count once, whatever becomes of them.
    if (ahead.end != ReadAhead::End::Unread) call.spent = sat_add(call.spent, ahead.stats.total);
    if (ahead.end == ReadAhead::End::Degenerate) {
        mark_degenerate_sample(file, DEGENERATE);
        if (pieces) note_cleared(*pieces, call);
        return CopyEnd::Next;
    }
    if (ahead.end == ReadAhead::End::Short) {
        note_short_copy(file, ahead.stats.total);
        return CopyEnd::Next;
    }
    const std::string name = snapshot_file_name(file);
    // Never an existing file, never through a link: a planted name fails instead. It
    // is opened for reading too: later candidates may read their bytes from it.
    UniqueFd fd(::openat(folder.fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        push_unique_note(file.notes, "scan-time snapshot failed: " + fmt_recovery_error(RecoveryError::os(errno)));
        return CopyEnd::Next;
    }
    call.room_checked = false;  // the copy takes room
    OutputByteStats stats;
    SnapshotSink sink{fd.get()};
    Result<void> copied;
    if (ahead.end == ReadAhead::End::Whole) {
        copied = write_all(sink, ahead.bytes.data(), ahead.bytes.size());
        if (copied) stats = ahead.stats;  // of the very bytes written
    } else if (!pieces) {
        copied = fail(RecoveryError::recovery_failed(file.path + " has an unreadable sparse data run"));
    } else {
        copied = write_stretches(reader, file, layout, sink, stats, call);
    }
    // Bytes taken from kept copies count once, whatever becomes of them.
    call.reused = sat_add(call.reused, layout.fresh == 0 ? std::max(file.size, COPY_FILE_CHARGE) : layout.held);
    if (!copied) {
        fd.reset();
        ::unlinkat(folder.fd, name.c_str(), 0);
        if (sink.no_space) {
            folder.full = true;
            warnings.emplace_back(LOW_ON_SPACE);
            return CopyEnd::Stop;
        }
        push_unique_note(file.notes, "scan-time snapshot failed: " + fmt_recovery_error(copied.error()));
        return CopyEnd::Next;
    }
    const uint64_t written = stats.total;
    const bool degenerate = is_degenerate_output(stats);
    if (written == file.size && !degenerate) {
        keep_copy(file, pieces, layout, folder.path + "/" + name, std::move(fd), call);
        return CopyEnd::Next;
    }
    fd.reset();
    ::unlinkat(folder.fd, name.c_str(), 0);
    if (degenerate) {
        mark_degenerate_sample(file, DEGENERATE);
        if (pieces) note_cleared(*pieces, call);
    } else {
        note_short_copy(file, written);
    }
    return CopyEnd::Next;
}

// One candidate's turn: what it shares with earlier copies decides where its bytes
// come from and whether it is copied at all.
CopyEnd take_turn(VolumeReader& reader, RecoverableFile& file, const ReadAhead& ahead, SnapshotFolder& folder,
                  const SnapshotSettings& settings, std::vector<std::string>& warnings, CallState& call,
                  uint64_t budget) {
    if (is_cleared(file, call)) {
        mark_degenerate_sample(file, DEGENERATE);
        return CopyEnd::Next;
    }
    // What kept copies hold of it, found without building anything: most of a flood's
    // candidates end their turn on this.
    uint64_t held = 0;
    for_each_source_piece(file, [&](uint64_t offset, uint64_t length) { held += call.held.bytes_held(offset, length); });
    if (held < file.size) {
        // Carved files hold files or lie apart: a carved length that runs into some of
        // a kept copy's bytes is a flood's start over the same stretch, or a length
        // that ran on into the next file, and copying each would write the stretch
        // again and again. Entries of a file system may name clusters a later file
        // took: they are copied, the bytes a kept copy holds taken from it.
        if (held > 0 && file.source == DiscoverySource::Signature) {
            push_unique_note(file.notes, OVERLAPPING_CARVED);
            return CopyEnd::Next;
        }
        if (call.kept >= SNAPSHOT_FILES_PER_CALL) {
            if (!call.limit_warned)
                warnings.push_back("scan-time snapshot cache limit reached after " + std::to_string(call.kept) +
                                   " files");
            call.limit_warned = true;
            return CopyEnd::Next;
        }
        if (sat_add(sat_sub(file.size, held), call.spent) > budget || sat_add(held, call.reused) > budget) {
            push_unique_note(file.notes, call.over_budget);
            return CopyEnd::Next;
        }
    }
    const std::optional<SourcePieces> pieces = source_pieces(file);
    if (pieces) {
        // A directory entry and the record it names are one file: they share a copy.
        if (const auto copy = call.copies.find(*pieces); copy != call.copies.end()) {
            file.cached_copy_path = copy->second;
            push_unique_note(file.notes, cached_note(file.size));
            return CopyEnd::Next;
        }
    }
    const Layout layout = pieces ? call.held.layout(*pieces) : Layout{{}, file.size, 0};
    if (layout.fresh == 0) {
        // A piece inside kept copies (a photo inside a kept PDF) is copied from them,
        // whatever the limits of volume copies: it reads no volume byte.
        if (call.depth.deepest(*pieces) >= PIECE_DEPTH) {
            push_unique_note(file.notes, NESTED_TOO_DEEP);
            return CopyEnd::Next;
        }
        if (sat_add(call.reused, std::max(file.size, COPY_FILE_CHARGE)) > budget) {
            push_unique_note(file.notes, call.over_budget);
            return CopyEnd::Next;
        }
    }
    return cache_one(reader, file, pieces, layout, ahead, folder, settings, warnings, call);
}

}  // namespace

bool is_snapshot_eligible(const RecoverableFile& file) {
    if (file.cached_copy_path || file.state != FileState::Deleted || file.quality == RecoveryQuality::Unsupported)
        return false;
    if (file.size == 0 || file.size > SNAPSHOT_MAX_FILE_BYTES || !is_cached_source(file.source)) return false;
    if (file.resident_data) return false;
    // The runs of a compressed file hold compressed units: a copy of them would be
    // handed out as the file's bytes.
    if (file.compression_unit) return false;
    if (file.raw_offset) return !file.raw_length || *file.raw_length >= file.size;
    uint64_t covered = 0;
    for (const DataRun& run : file.data_runs) {
        if (run.byte_len == 0) continue;
        if (!run.byte_offset) return false;
        covered = sat_add(covered, run.byte_len);
        if (covered >= file.size) return true;
    }
    return false;
}

std::string snapshot_file_name(const RecoverableFile& file) {
    std::string safe;
    const std::string valid = sanitize_utf8(file.name);
    sanitize_file_name_chars(first_characters(valid, NAME_CHARACTERS), safe);
    const size_t first = safe.find_first_not_of(" .");
    const size_t last = safe.find_last_not_of(" .");
    safe = first == std::string::npos ? std::string() : safe.substr(first, last - first + 1);
    if (safe.empty()) safe = "snapshot.bin";
    const std::string whole = hex_lower(fnv1a64(file.id), 16) + "-" + safe;
    return std::string(cut_at_utf8_boundary(whole, MAX_NAME_BYTES));
}

void cache_scan_snapshots(const VolumeInfo& volume, VolumeReader& reader, std::span<RecoverableFile> added,
                          int64_t started_ms, std::vector<std::string>& warnings) {
    cache_scan_snapshots_with(volume, reader, added, started_ms, warnings, SnapshotSettings{});
}

namespace {

// The bytes of a window of eligible candidates are read ahead of their turns, in
// parts on the engine's threads; the turns then run in the list's order on the
// calling thread, so which candidates keep a copy does not depend on the split. A
// window starts a few threads, so the first is already a few hundred candidates
// (the limit may end the call in it), later ones grow; each holds at most
// WINDOW_BYTES, so the reads past the call's end stay bounded.
constexpr size_t FIRST_WINDOW = 256;
constexpr size_t LARGEST_WINDOW = 1024;
constexpr uint64_t WINDOW_BYTES = 64ULL << 20;
constexpr size_t READS_PER_PART = 8;
constexpr uint64_t SPARE_BYTES = WINDOW_BYTES + SNAPSHOT_MAX_FILE_BYTES;

void keep_spare(CallState& call, Bytes&& bytes) {
    uint64_t kept = 0;
    for (const Bytes& spare : call.spare) kept += spare.capacity();
    if (bytes.capacity() == 0 || sat_add(kept, bytes.capacity()) > SPARE_BYTES) {
        Bytes().swap(bytes);
        return;
    }
    call.spare.push_back(std::move(bytes));
}

// Only candidates that fit what is left of the budget (`room`) are read, so only
// their bytes fill a window: once the budget is spent a window takes the rest of
// the list, whose turns only note the budget.
size_t window_end(std::span<const RecoverableFile> added, std::span<const size_t> eligible, size_t at,
                  size_t count, uint64_t room) {
    uint64_t bytes = 0;
    size_t end = at;
    while (end < eligible.size() && (end - at < count || room == 0)) {
        const uint64_t size = added[eligible[end]].size;
        if (size <= room) bytes = sat_add(bytes, size);
        if (end > at && bytes > WINDOW_BYTES) break;
        ++end;
    }
    return end;
}

// A candidate reading bytes of an earlier one of the window or of a kept copy, or
// bytes the call found cleared, is not read ahead: its turn decides from what those
// gave, and reads only what no kept copy holds. Nor is one past what is left of the
// budget once the window's earlier reads are counted: its turn would refuse it, or
// (when earlier copies read less) copy it itself. No more are read than the call's
// limit of files has left: the turns of the others would not copy them (a copy
// refused leaves its place to a later candidate, which then reads in its turn).
// Nothing (no entry at all) when none is read ahead.
std::vector<ReadAhead> read_window_ahead(VolumeReader& reader, std::span<const RecoverableFile> added,
                                         std::span<const size_t> window, CallState& call, uint64_t budget) {
    uint64_t room = sat_sub(budget, call.spent);
    size_t files = SNAPSHOT_FILES_PER_CALL - std::min(call.kept, SNAPSHOT_FILES_PER_CALL);
    if (room == 0 || files == 0) return {};  // nothing: the turns read what they copy
    std::vector<uint8_t> wanted(window.size(), 0);
    ByteExtents reading;  // every earlier candidate's of the window, read ahead or not
    for (size_t k = 0; k < window.size(); ++k) {
        const RecoverableFile& file = added[window[k]];
        if (is_cleared(file, call)) continue;
        const std::optional<SourcePieces> pieces = source_pieces(file);
        if (!pieces) continue;
        const bool shared = call.held.holds_any(*pieces) || reading.overlaps(*pieces);
        reading.add(*pieces);
        if (file.size > room) continue;
        wanted[k] = !shared && files > 0;
        files -= wanted[k];
        // A turn that finds its bytes not held after all (the earlier copy was
        // refused) reads them itself: its room is counted either way.
        room -= file.size;
    }
    if (std::find(wanted.begin(), wanted.end(), 1) == wanted.end()) return {};  // no thread for nothing
    std::vector<ReadAhead> ahead(window.size());
    // The spare buffers are dealt before the threads start, the largest first.
    std::vector<Bytes> buffers(window.size());
    std::sort(call.spare.begin(), call.spare.end(),
              [](const Bytes& a, const Bytes& b) { return a.capacity() < b.capacity(); });
    for (size_t k = 0; k < window.size() && !call.spare.empty(); ++k) {
        if (!wanted[k]) continue;
        buffers[k] = std::move(call.spare.back());
        call.spare.pop_back();
    }
    run_walk_items(window.size(), walk_part_count(window.size(), READS_PER_PART), [&](size_t k) {
        if (wanted[k] && ahead[k].end == ReadAhead::End::Unread)
            ahead[k] = read_ahead(reader, added[window[k]], std::move(buffers[k]));
    });
    for (Bytes& unused : buffers) keep_spare(call, std::move(unused));
    return ahead;
}

}  // namespace

void cache_scan_snapshots_with(const VolumeInfo& volume, VolumeReader& reader, std::span<RecoverableFile> added,
                               int64_t started_ms, std::vector<std::string>& warnings,
                               const SnapshotSettings& settings) {
    // Most candidates of a long list are not eligible: the list is read in parts.
    std::vector<uint8_t> eligible_at(added.size(), 0);
    run_walk_items(added.size(), walk_part_count(added.size()),
                   [&](size_t i) { eligible_at[i] = is_snapshot_eligible(added[i]) ? 1 : 0; });
    std::vector<size_t> eligible;
    for (size_t i = 0; i < added.size(); ++i)
        if (eligible_at[i]) eligible.push_back(i);
    if (eligible.empty()) return;
    // Whole files first, then the pieces inside them, then lengths the carving guessed
    // (snapshot_claims.h); within each, smallest first and the list's order among
    // equals, so the budget protects as many files as it can.
    {
        // One number a candidate, sorted: a flood's half a million are sorted without
        // a look at their records.
        static_assert(SNAPSHOT_MAX_FILE_BYTES < (1ULL << 27));
        const std::vector<SnapshotClaim> claims = snapshot_claims(added, eligible);
        std::vector<uint64_t> order(eligible.size());
        for (size_t k = 0; k < eligible.size(); ++k)
            order[k] = static_cast<uint64_t>(claims[k]) << 59 | added[eligible[k]].size << 32 | k;
        std::sort(order.begin(), order.end());
        std::vector<size_t> sorted(eligible.size());
        for (size_t k = 0; k < order.size(); ++k) sorted[k] = eligible[order[k] & 0xFFFFFFFF];
        eligible = std::move(sorted);
    }
    SnapshotFolder* folder = open_snapshot_folder(volume, started_ms, settings, warnings);
    if (folder == nullptr || folder->full) return;
    CallState call;
    // Distinct files of one volume cannot hold more bytes than it does: candidates
    // whose sizes add up past it overlap (a flood's many starts over the same bytes,
    // entries naming clusters that later files took), and copying each again would
    // make a small volume's stage cost many times reading the volume. The budget
    // bounds the bytes read from the volume, and those written from kept copies again.
    uint64_t budget = settings.call_bytes;
    for (const std::optional<uint64_t> bytes : {volume.total_bytes, readable_length(reader)})
        if (bytes && *bytes > 0) budget = std::min(budget, *bytes);
    call.over_budget = "scan-time snapshot skipped because the cache budget is limited to " + format_size_text(budget);
    size_t count = FIRST_WINDOW;
    for (size_t at = 0; at < eligible.size();) {
        const size_t end = window_end(added, eligible, at, count, sat_sub(budget, call.spent));
        const std::span<const size_t> window(eligible.data() + at, end - at);
        std::vector<ReadAhead> ahead = read_window_ahead(reader, added, window, call, budget);
        const ReadAhead unread;
        for (size_t k = 0; k < window.size(); ++k) {
            const CopyEnd end =
                take_turn(reader, added[window[k]], ahead.empty() ? unread : ahead[k], *folder, settings, warnings,
                          call, budget);
            // A window holds only the bytes still to be copied.
            if (!ahead.empty()) keep_spare(call, std::move(ahead[k].bytes));
            if (end == CopyEnd::Stop) return;
        }
        at = end;
        count = std::min(count * 2, LARGEST_WINDOW);
    }
}

}  // namespace vtr
