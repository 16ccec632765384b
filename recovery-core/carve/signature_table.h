#pragma once
// The formats Step 3 carves: one row per signature, searched in this order. Of
// several rows that match at one start (the two RIFF rows, the three MP3 rows) the
// first whose header check passes makes the candidate.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "records/enums.h"
#include "util/byte_view.h"

namespace vtr {

// Which length rule sizes a hit; several rows share one (both GIF rows, all MP3 rows).
enum class CarveFormat : uint8_t { Jpeg, Png, Pdf, Zip, Php, Mp4, Gif, Bmp, SevenZip, Rar, Sqlite, Ole, Mp3, Webp, Avi };

// A check of the bytes from a hit's first byte: true when they can start a file of
// the row's format. Reads only the bytes it is given (a RAR 5 header's own length
// says how many it sums) and answers false on too few.
using HeaderValidator = bool (*)(ByteView bytes);

struct SignatureRule {
    std::string_view extension;
    std::string_view magic;
    uint64_t header_offset = 0;  // bytes between the file's first byte and the magic
    std::string_view footer;     // empty: the format has none
    uint64_t max_size = 0;       // length of a hit whose end cannot be found
    HeaderValidator validator = nullptr;
    ContentKind content_kind = ContentKind::Image;
    CarveFormat format = CarveFormat::Jpeg;
};

std::span<const SignatureRule> signature_table();

// Bytes a header check may look at past a hit's start: a hit is judged only once
// this many bytes are buffered, or the readable bytes end sooner.
inline constexpr uint64_t CARVE_LOOKAHEAD_BYTES = 4096;

bool validate_jpeg_start(ByteView bytes);
bool validate_png_header(ByteView bytes);
bool validate_pdf_header(ByteView bytes);
bool validate_zip_local_header(ByteView bytes);
bool validate_php_open_tag(ByteView bytes);
// The PHP check in parts, so the carving loop can keep what it learnt between starts
// a few bytes apart: the bytes that must be text (the first `php_text_end`), the
// first control byte in b[from, end) (end when none), the first "__halt_compiler" (in
// either case) starting in b[from, end), and the verdict from those two.
size_t php_text_end(ByteView bytes);
size_t php_first_binary(ByteView bytes, size_t from, size_t end);
std::optional<size_t> php_halt_at(ByteView bytes, size_t from, size_t end);
bool php_open_tag_verdict(ByteView bytes, size_t binary, std::optional<size_t> halt);
bool validate_gif_screen(ByteView bytes);
bool validate_mp4_box(ByteView bytes);
bool validate_bmp_header(ByteView bytes);
bool validate_7z_header(ByteView bytes);
// Bytes of a RAR header a header check sums at most. A check runs for every start,
// uncharged, so a longer header's sum is left to the length rule, whose work the
// start's allowance bounds and whose running sums serve overlapping headers once: real
// archive and main headers take a few dozen bytes.
inline constexpr size_t RAR_HEADER_CHECK_BYTES = 256;
bool validate_rar4_header(ByteView bytes);
bool validate_rar5_header(ByteView bytes);
bool validate_sqlite_header(ByteView bytes);
bool validate_ole_header(ByteView bytes);
bool validate_id3_header(ByteView bytes);
bool validate_mpeg_frames(ByteView bytes);
bool validate_webp_header(ByteView bytes);
bool validate_avi_header(ByteView bytes);

// The newest "version needed to extract" a ZIP local header may name (6.3).
inline constexpr uint8_t ZIP_NEWEST_VERSION = 63;

// A RAR 5 number at `at`: 7 bits a byte, low bits first, the top bit set while more
// follow; at most max_bytes bytes (10 hold any 64-bit value). Moves `at` past it.
std::optional<uint64_t> read_rar5_number(ByteView bytes, size_t& at, size_t max_bytes);

// One MPEG audio Layer III frame header: its length in bytes, or nothing.
std::optional<uint64_t> mpeg_frame_length(ByteView bytes);

}  // namespace vtr
