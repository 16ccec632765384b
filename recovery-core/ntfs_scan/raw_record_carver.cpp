#include "ntfs_scan/raw_record_carver.h"

#include <algorithm>

#include "ntfs/file_record_header.h"
#include "ntfs/log_page.h"
#include "ntfs/record_signature.h"
#include "ntfs_scan/record_candidates.h"
#include "util/saturating.h"
#include "util/text.h"

namespace vtr {

namespace {

bool carver_full(const RawRecordCarver& carver) { return carver.candidates.size() >= CARVER_MAX_CANDIDATES; }

// Appends n bytes at the window's end; "RCRD" pages get their fixups on the way and
// are noted, so an image running past one's end can be joined with its rest.
void move_to_window(RawRecordCarver& carver, const uint8_t* from, size_t n, bool whole_page) {
    const size_t at = carver.window.size();
    carver.window.insert(carver.window.end(), from, from + n);
    if (whole_page && ByteView(from, n).starts_with(LOG_PAGE_MAGIC)) {
        const std::span<uint8_t> page(carver.window.data() + at, n);
        CarverLogPage mark;
        mark.stream_offset = carver.pending_offset;
        // A torn page is still searched: the sectors fixed before the failure stay fixed.
        auto fixed = apply_update_sequence(page);
        mark.fixed = fixed.has_value();
        if (!fixed) drop_parse_error(std::move(fixed).error());
        if (const auto header = read_log_record_page_header(ByteView(page.data(), page.size()))) {
            mark.data_offset = log_page_data_offset(*header);
            mark.last_lsn = header->last_lsn;
        }
        carver.log_pages.push_back(mark);
    }
    carver.pending_offset = sat_add(carver.pending_offset, n);
}

// Moves n pending bytes to the window.
void move_pending(RawRecordCarver& carver, size_t n, bool whole_page) {
    move_to_window(carver, carver.pending.data() + carver.pending_start, n, whole_page);
    carver.pending_start += n;
    if (carver.pending_start == carver.pending.size()) {
        carver.pending.clear();
        carver.pending_start = 0;
    } else if (carver.pending_start >= (1u << 20)) {
        carver.pending.erase(carver.pending.begin(), carver.pending.begin() + static_cast<ptrdiff_t>(carver.pending_start));
        carver.pending_start = 0;
    }
}

// Bytes up to the next page boundary (a whole page at one), and whether they start a page.
size_t bytes_to_page_end(const RawRecordCarver& carver, bool& whole_page) {
    const uint64_t r = carver.pending_offset % LOG_PAGE_BYTES;
    whole_page = r == 0;
    return whole_page ? LOG_PAGE_BYTES : static_cast<size_t>(LOG_PAGE_BYTES - r);
}

bool image_header_usable(ByteView image, uint64_t record_size) {
    if (record_size < FILE_RECORD_HEADER_BYTES) return false;
    const auto header = read_file_record_header(image);
    if (!header) return false;
    const uint16_t usa_offset = header->multi_sector.update_sequence_offset;
    const uint16_t usa_count = header->multi_sector.update_sequence_count;
    const uint16_t first_attribute = header->first_attribute_offset;
    if (usa_offset < 8 || usa_count < 2 || first_attribute % 8 != 0) return false;
    if (uint64_t{usa_offset} + 2 * uint64_t{usa_count} > record_size) return false;
    return first_attribute >= 40 && uint64_t{first_attribute} + 16 <= record_size;
}

// The image describes a file the current MFT still holds: the record is in use and
// has the same sequence number (a file renamed since keeps both, and its older images
// carry the old name), or the same name.
bool is_live_twin(const RawRecordCarver& carver, const MftRecord& record) {
    const MftRecord* live = carver.live ? carver.live(record.record_number) : nullptr;
    if (!live || !live->in_use) return false;
    if (live->sequence_number == record.sequence_number) return true;
    if (!live->file_name) return false;
    const std::string& live_name = live->file_name->name;
    return live_name.size() == record.file_name->name.size() && eq_ignore_ascii_case(live_name, record.file_name->name);
}

// A name read from a log image with a control character in it is bytes of something
// else (a page header, a log record header) taken for a name, never a file's name.
bool has_control_character(std::string_view name) {
    return std::any_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<uint8_t>(c);
        return u < 0x20 || u == 0x7F;
    });
}

void take_image(RawRecordCarver& carver, Bytes image, uint64_t in_page) {
    if (auto fixed = apply_update_sequence(image); !fixed) drop_parse_error(std::move(fixed).error());
    const auto header = read_file_record_header(image);
    const uint64_t number = header ? header->record_number : 0;
    auto parsed = walk_record_attributes(image, number, carver.boot.bytes_per_sector, carver.boot.sectors_per_cluster);
    if (!parsed) return drop_parse_error(std::move(parsed).error());
    if (!*parsed) return;
    MftRecord& record = **parsed;
    if (record.is_directory || !record.file_name || has_control_character(record.file_name->name) ||
        is_live_twin(carver, record))
        return;
    std::string key = ascii_lower(record.file_name->name) + '\0' + std::to_string(record.record_number) + '\0' +
                      std::to_string(record.data_size);
    if (!carver.seen.insert(std::move(key)).second) return;
    record.in_use = false;
    auto file = build_record_candidate(std::move(record), carver.boot, carver.map, DiscoverySource::NtfsLogFile,
                                       in_page, std::nullopt);
    if (file) carver.candidates.push_back(std::move(*file));
}

const CarverLogPage* log_page_at(const RawRecordCarver& carver, uint64_t page_offset) {
    for (const CarverLogPage& page : carver.log_pages)
        if (page.stream_offset == page_offset) return &page;
    return nullptr;
}

enum class ImageBytes { Ready, Wait, Drop };

// The record-size bytes of the image at window position j. Within one page, or in a
// stream of no log record pages, they are contiguous. An image that runs past the
// end of a log record page goes on at the next page's data offset, as log records
// do: that page must follow in the window, be a log record page whose update
// sequence checked and be no older than the page before it (an older one is the log
// wrapping round, not the image's rest). An image running into a log record page
// from any other page is never whole.
ImageBytes image_bytes(const RawRecordCarver& carver, size_t j, Bytes& image) {
    const Bytes& window = carver.window;
    const uint64_t at = sat_add(carver.window_offset, j);
    const uint64_t page_offset = at - at % LOG_PAGE_BYTES;
    size_t page_end = j + static_cast<size_t>(LOG_PAGE_BYTES - at % LOG_PAGE_BYTES);
    const CarverLogPage* page = log_page_at(carver, page_offset);
    if (j + carver.record_size <= page_end || (!page && !log_page_at(carver, page_offset + LOG_PAGE_BYTES))) {
        if (carver.record_size > window.size() - j) return ImageBytes::Wait;
        image.assign(window.begin() + static_cast<ptrdiff_t>(j),
                     window.begin() + static_cast<ptrdiff_t>(j + carver.record_size));
        return ImageBytes::Ready;
    }
    if (!page) return ImageBytes::Drop;
    image.clear();
    size_t from = j;
    while (true) {
        if (page_end > window.size()) return ImageBytes::Wait;
        const size_t take = std::min<size_t>(carver.record_size - image.size(), page_end - from);
        image.insert(image.end(), window.begin() + static_cast<ptrdiff_t>(from),
                     window.begin() + static_cast<ptrdiff_t>(from + take));
        if (image.size() == carver.record_size) return ImageBytes::Ready;
        if (page_end == window.size()) return ImageBytes::Wait;   // the next page is still to come
        const CarverLogPage* next = log_page_at(carver, page->stream_offset + LOG_PAGE_BYTES);
        if (!next || !next->fixed || !next->data_offset || next->last_lsn < page->last_lsn) return ImageBytes::Drop;
        from = page_end + *next->data_offset;
        page_end += LOG_PAGE_BYTES;
        page = next;
    }
}

}  // namespace

uint64_t RawRecordCarver::stream_position() const { return sat_add(pending_offset, pending_size()); }

void carve_file_records(RawRecordCarver& carver) {
    Bytes& window = carver.window;
    Bytes image;
    while (!carver_full(carver)) {
        size_t pos = carver.scan_position;
        const size_t rest = pos <= window.size() ? window.size() - pos : 0;
        const size_t found = rest >= FILE_RECORD_MAGIC.size() ? find_file_signature(window.data() + pos, rest) : rest;
        if (found == rest) {
            size_t keep_from = window.size() > 3 ? window.size() - 3 : 0;
            if (keep_from > carver.scan_position) carver.scan_position = keep_from;
            break;
        }
        const size_t j = pos + found;
        const ImageBytes got = image_bytes(carver, j, image);
        if (got == ImageBytes::Wait) {
            carver.scan_position = j;
            break;
        }
        carver.scan_position = j + 4;
        if (got == ImageBytes::Ready && image_header_usable(image, carver.record_size))
            take_image(carver, std::move(image), sat_add(carver.window_offset, j) % LOG_PAGE_BYTES);
    }
    if (carver.scan_position > 0) {
        const size_t drop = carver.scan_position < window.size() ? carver.scan_position : window.size();
        window.erase(window.begin(), window.begin() + static_cast<ptrdiff_t>(drop));
        carver.window_offset = sat_add(carver.window_offset, drop);
        carver.scan_position = 0;
        while (!carver.log_pages.empty() &&
               sat_add(carver.log_pages.front().stream_offset, LOG_PAGE_BYTES) <= carver.window_offset)
            carver.log_pages.pop_front();
    }
}

void carver_write(RawRecordCarver& carver, ByteView bytes) {
    // While nothing waits before them, pages go from the input straight to the window:
    // copying a log of many megabytes through the pending buffer first cost as much as
    // searching it. Only the piece short of a page boundary is kept.
    size_t used = 0;
    if (carver.pending_size() == 0) {
        while (!carver_full(carver)) {
            bool whole_page = false;
            const size_t n = bytes_to_page_end(carver, whole_page);
            if (bytes.size() - used < n) break;
            move_to_window(carver, bytes.data() + used, n, whole_page);
            used += n;
            carve_file_records(carver);
        }
    }
    carver.pending.insert(carver.pending.end(), bytes.begin() + static_cast<ptrdiff_t>(used), bytes.end());
    while (!carver_full(carver)) {
        bool whole_page = false;
        const size_t n = bytes_to_page_end(carver, whole_page);
        if (carver.pending_size() < n) break;
        move_pending(carver, n, whole_page);
        carve_file_records(carver);
    }
}

void carver_restart(RawRecordCarver& carver, uint64_t stream_offset) {
    carver.pending.clear();
    carver.pending_start = 0;
    carver.window.clear();
    carver.log_pages.clear();
    carver.pending_offset = stream_offset;
    carver.window_offset = stream_offset;
    carver.scan_position = 0;
}

std::vector<RecoverableFile> carver_finish(RawRecordCarver& carver) {
    if (!carver_full(carver) && carver.pending_size() > 0) {
        move_pending(carver, carver.pending_size(), false);
        carve_file_records(carver);
    }
    return std::move(carver.candidates);
}

}  // namespace vtr
