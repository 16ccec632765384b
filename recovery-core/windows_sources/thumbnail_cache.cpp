/*
 * Turns the previews inside thumbnail cache files into candidates, taking the bytes from the first
 * JPEG, PNG or BMP signature in an entry up to that entry's end. extract_thumbnail_cache opens the
 * files and scan_thumbnail_cache drives a CacheWindow over each: find_entry locates "CMMM", view
 * gives the eight-byte head, entry gives the whole entry and find_image picks the payload. The
 * views point into the window's buffers, which a later read overwrites, so a payload is copied
 * before the loop moves on. One ThumbnailBudget spans the files of a run and ends it when used up.
 */
#include "windows_sources/thumbnail_cache.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "util/hash.h"
#include "util/text.h"
#include "windows_sources/file_times.h"

namespace vtr {

namespace {

constexpr char ENTRY_SIGNATURE[4] = {'C', 'M', 'M', 'M'};
// The scan refuses smaller entries, which also keeps the subtraction of 8 in find_image from
// wrapping.
constexpr uint64_t ENTRY_MIN_SIZE = 24;
constexpr size_t ENTRY_SEARCH_START = 8;
constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint32_t BMP_MIN_SIZE_EXCLUSIVE = 64;
constexpr const char* THUMBNAIL_NOTE =
    "Extracted from the Explorer thumbnail cache; a preview version may survive even if the original image was "
    "overwritten";

struct ImageHit {
    size_t offset;  // within the entry
    const char* extension;
};

// The next position at or after `from` (below `end`) holding `byte`, or `end`.
size_t next_byte(ByteView entry, size_t from, size_t end, uint8_t byte) {
    if (from >= end) return end;
    const void* hit = std::memchr(entry.data() + from, byte, end - from);
    return hit ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - entry.data()) : end;
}

// The first image signature of an entry, at the smallest offset from 8 while fewer
// than 8 bytes remain; JPEG, PNG and BMP start with different bytes, so at most one
// kind can stand at an offset.
std::optional<ImageHit> find_image(ByteView entry) {
    // Offsets from `end` on leave at most 8 bytes and are not tested: an entry of 24 bytes is
    // searched at offsets 8 to 15.
    const size_t end = entry.size() - 8;  // entries hold at least 24 bytes
    // Each cursor holds the next place of one starting byte. After a failed test just the cursor
    // that stood there moves, so no stretch is searched twice for the same byte.
    size_t next_ff = next_byte(entry, ENTRY_SEARCH_START, end, 0xFF);
    size_t next_png = next_byte(entry, ENTRY_SEARCH_START, end, PNG_SIGNATURE[0]);
    size_t next_bm = next_byte(entry, ENTRY_SEARCH_START, end, 'B');
    while (true) {
        const size_t i = std::min({next_ff, next_png, next_bm});
        if (i >= end) return std::nullopt;
        const size_t left = entry.size() - i;  // more than 8, so every test below fits
        if (i == next_ff) {
            if (entry[i + 1] == 0xD8 && entry[i + 2] == 0xFF) return ImageHit{i, "jpg"};
            next_ff = next_byte(entry, i + 1, end, 0xFF);
        } else if (i == next_png) {
            if (std::memcmp(entry.data() + i, PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0) return ImageHit{i, "png"};
            next_png = next_byte(entry, i + 1, end, PNG_SIGNATURE[0]);
        } else {
            // The four bytes after "BM" are the file size. "BM" is common by chance, so the size
            // must also be plausible: with 4900 bytes left, 65 to 4900 pass, while 64 and 4901 do
            // not.
            const uint32_t bmp_size = entry.le32_at(i + 2);
            if (entry[i + 1] == 'M' && bmp_size > BMP_MIN_SIZE_EXCLUSIVE && bmp_size <= left) return ImageHit{i, "bmp"};
            next_bm = next_byte(entry, i + 1, end, 'B');
        }
    }
}

RecoverableFile thumbnail_candidate(std::string_view path_text, uint64_t entry_offset, size_t number,
                                    const char* extension, ByteView payload) {
    // With the default cap the number stays at four digits, so 10 + 4 + 1 + 3 characters and the
    // terminator take 19 of the 32 bytes.
    char name[32];
    std::snprintf(name, sizeof name, "thumbnail_%04zu.%s", number, extension);
    RecoverableFile file;
    // The id rests on the path and the entry's offset, not on `number`, so it does not shift when
    // an earlier entry is skipped.
    file.id = "thumb-" + std::to_string(fnv1a64_ascii_folded(path_text)) + "-" + std::to_string(entry_offset);
    file.name = name;
    file.path = std::string(path_text) + "#" + std::to_string(entry_offset);
    file.extension = extension;
    file.content_kind = ContentKind::Image;
    file.size = payload.size();
    file.state = FileState::Unknown;
    file.quality = RecoveryQuality::Partial;
    file.source = DiscoverySource::AppArtifact;
    file.resident_data = payload.to_bytes();
    file.notes.push_back(THUMBNAIL_NOTE);
    return file;
}

// The bytes of one cache file, seen through a window that moves forward (and, for
// an entry, back to the entry's start when it began in an earlier window).
class CacheWindow {
public:
    // Keeps a reference to `read_at`, so the callable must outlive the window. The floor of 8
    // bytes lets the scan view an entry's signature and size together.
    CacheWindow(const CacheReadAt& read_at, uint64_t file_size, size_t window_bytes)
        : read_at_(read_at), size_(file_size), buffer_(std::max<size_t>(window_bytes, 8)) {}

    uint64_t size() const { return size_; }
    bool failed() const { return failed_; }

    // The bytes [offset, offset + length) when they fit in a window (nothing past
    // the file's end or on a read error).
    std::optional<ByteView> view(uint64_t offset, size_t length) {
        // `offset > size_` is tested before `size_ - offset` is formed, as the unsigned
        // subtraction would otherwise wrap and let a bad range through.
        if (length > buffer_.size() || offset > size_ || length > size_ - offset) return std::nullopt;
        // A refill starts exactly at `offset` and replaces the old contents, so views handed out
        // earlier no longer show their bytes.
        if (offset < start_ || offset + length > start_ + filled_) {
            if (!fill(offset)) return std::nullopt;
            if (length > filled_) return std::nullopt;
        }
        return ByteView(buffer_.data() + (offset - start_), length);
    }

    // The first "CMMM" at or after `from`, searching window by window.
    std::optional<uint64_t> find_entry(uint64_t from, const CancelFlag* stop) {
        while (from + sizeof ENTRY_SIGNATURE <= size_) {
            if (stop && stop->is_set()) return std::nullopt;
            // What the window already holds from `from` on, else a window read there.
            const bool held = from >= start_ && from + sizeof ENTRY_SIGNATURE <= start_ + filled_;
            // Asking for exactly the held bytes avoids a new read. With fewer than four held, a
            // fresh window is read at `from`.
            const size_t want = held ? static_cast<size_t>(start_ + filled_ - from)
                                     : static_cast<size_t>(std::min<uint64_t>(buffer_.size(), size_ - from));
            const std::optional<ByteView> bytes = view(from, want);
            if (!bytes) {
                if (failed_ || from + sizeof ENTRY_SIGNATURE > size_) return std::nullopt;
                continue;  // the file turned out shorter: search what it holds
            }
            const void* hit = memmem(bytes->data(), bytes->size(), ENTRY_SIGNATURE, sizeof ENTRY_SIGNATURE);
            if (hit) return from + static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - bytes->data());
            // The last three bytes are searched again because a signature may straddle two
            // windows: after 1024 bytes from 0 the search resumes at 1021, so one at 1022 is still
            // found. At least four bytes were viewed, so `from` moves on.
            from += bytes->size() - (sizeof ENTRY_SIGNATURE - 1);
        }
        return std::nullopt;
    }

    // A whole entry: from the window when it fits there, else read on its own.
    std::optional<ByteView> entry(uint64_t offset, size_t length) {
        if (length <= buffer_.size()) return view(offset, length);
        entry_buffer_.resize(length);
        const std::optional<size_t> got = read_at_(offset, entry_buffer_);
        if (!got) failed_ = true;
        if (got && *got < length) size_ = offset + *got;  // the file ends sooner than it said
        if (!got || *got < length) return std::nullopt;
        return ByteView(entry_buffer_.data(), length);
    }

private:
    bool fill(uint64_t offset) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), size_ - offset));
        const std::optional<size_t> got = read_at_(offset, std::span<uint8_t>(buffer_.data(), want));
        if (!got) {
            failed_ = true;
            // Cutting the size to the failed offset makes later range checks end there too.
            size_ = std::min(size_, offset);
            return false;
        }
        start_ = offset;
        // The clamp keeps a count above `want` from widening the window past the bytes asked for.
        filled_ = std::min(*got, want);
        if (filled_ < want) size_ = offset + filled_;  // the file ends sooner than it said
        return true;
    }

    const CacheReadAt& read_at_;
    // Starts as the size the caller stated and shrinks when a read shows that the file ends
    // earlier, so the scan must ask for it anew instead of keeping a copy.
    uint64_t size_;
    Bytes buffer_;
    uint64_t start_ = 0;
    size_t filled_ = 0;
    Bytes entry_buffer_;
    bool failed_ = false;
};

}  // namespace

void scan_thumbnail_cache(const CacheReadAt& read_at, uint64_t file_size, std::string_view path_text,
                          ThumbnailBudget& budget, std::vector<RecoverableFile>& out, size_t window_bytes,
                          const CancelFlag* stop) {
    CacheWindow file(read_at, file_size, window_bytes);
    // Counts the candidates of this file, so names restart at thumbnail_0001 with the next file.
    size_t number = 0;
    uint64_t p = 0;
    if (const std::optional<ByteView> head = file.view(0, sizeof ENTRY_SIGNATURE);
        head && head->starts_with(std::string_view(ENTRY_SIGNATURE, sizeof ENTRY_SIGNATURE)))
        p = THUMBNAIL_FILE_HEADER_BYTES;
    while (!budget.exhausted && budget.candidates_left > 0 && p + 8 <= file.size() && !file.failed()) {
        const std::optional<uint64_t> k = file.find_entry(p, stop);
        if (!k || *k + 8 > file.size()) return;
        const std::optional<ByteView> head = file.view(*k, 8);
        if (!head) return;
        const uint64_t entry_size = head->le32_at(4);
        // A bad size means a chance "CMMM" or a damaged entry, so the search resumes just behind
        // the signature and not at a false end.
        if (entry_size < ENTRY_MIN_SIZE || entry_size > file.size() - *k) {
            p = *k + 4;
            continue;
        }
        // Set before the filters below, so a skipped entry is passed whole and a "CMMM" inside it
        // is not taken for an entry: one at 24 of size 3000 resumes at 3024.
        p = *k + entry_size;
        if (entry_size > THUMBNAIL_ENTRY_MAX_BYTES) continue;
        const std::optional<ByteView> entry = file.entry(*k, static_cast<size_t>(entry_size));
        if (!entry) {
            if (file.failed()) return;
            p = *k + 4;  // the file turned out shorter than the entry
            continue;
        }
        const std::optional<ImageHit> hit = find_image(*entry);
        if (!hit) continue;
        // A BMP's own size field served to accept the match and does not cut the payload.
        const ByteView payload = entry->tail(hit->offset);
        if (payload.size() < THUMBNAIL_MIN_PAYLOAD_BYTES) continue;
        // The first payload that does not fit ends the whole run, even if a smaller one further on
        // would have fitted.
        if (payload.size() > budget.payload_bytes_left) {
            budget.exhausted = true;
            return;
        }
        budget.payload_bytes_left -= payload.size();
        --budget.candidates_left;
        out.push_back(thumbnail_candidate(path_text, *k, ++number, hit->extension, payload));
    }
}

void scan_thumbnail_cache_bytes(ByteView file, std::string_view path_text, ThumbnailBudget& budget,
                                std::vector<RecoverableFile>& out) {
    const CacheReadAt read_at = [file](uint64_t offset, std::span<uint8_t> into) -> std::optional<size_t> {
        const ByteView part = file.clamp(static_cast<size_t>(offset), into.size());
        if (!part.empty()) std::memcpy(into.data(), part.data(), part.size());
        return part.size();
    };
    // The window covers the whole input, so entries are served from it without a buffer of their
    // own; the floor of 8 serves very short or empty input.
    scan_thumbnail_cache(read_at, file.size(), path_text, budget, out, std::max<size_t>(file.size(), 8));
}

namespace {

constexpr std::string_view EXPLORER_BELOW_PROFILE[] = {"AppData", "Local", "Microsoft", "Windows", "Explorer"};

bool is_cache_file_name(std::string_view name) {
    // Eleven is the length of the prefix; "thumbcache_.db" is the shortest name that passes.
    return name.size() >= 11 && starts_with_ignore_ascii_case(name, "thumbcache_") &&
           ends_with_ignore_ascii_case(name, ".db");
}

}  // namespace

std::vector<RecoverableFile> extract_thumbnail_cache(BeneathWalker& walker, const CancelFlag& cancel,
                                                     const CopySourceLimits& limits) {
    std::vector<RecoverableFile> out;
    // Lives outside both loops, so the limits hold for all profiles together and not for each
    // file.
    ThumbnailBudget budget;
    for (const ProfileFolder& folder : open_profile_folders(walker, EXPLORER_BELOW_PROFILE, limits.profile_entries)) {
        const std::optional<FolderListing> listing = FolderListing::read(folder.fd.get());
        if (!listing) continue;
        for (const FolderEntry& entry : listing->entries()) {
            if (cancel.is_set() || budget.exhausted || budget.candidates_left == 0) return out;
            if (!is_valid_utf8(entry.name) || !is_cache_file_name(entry.name)) continue;
            const std::optional<UniqueFd> file = walker.open_child_file(folder.fd.get(), entry.name);
            if (!file) continue;
            const std::optional<FileTimes> times = read_file_times(file->get());
            if (!times) continue;
            const int fd = file->get();
            // Captures the bare descriptor number; `file` owns it and stays open until the scan
            // returns.
            const CacheReadAt read_at = [fd](uint64_t offset, std::span<uint8_t> into) {
                return read_file_at(fd, offset, into);
            };
            scan_thumbnail_cache(read_at, times->size, folder.volume_path + "\\" + entry.name, budget, out,
                                 THUMBNAIL_WINDOW_BYTES, &cancel);
        }
    }
    return out;
}

}  // namespace vtr
