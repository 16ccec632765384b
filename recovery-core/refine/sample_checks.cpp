/*
 * Judges a recovery candidate by the first look at its content: whether a byte sample is blank or
 * one repeated value, and whether it starts the way the file's extension promises.
 * `judge_content_sample` is the entry that ties the steps together: it counts the bytes once,
 * turns the counts into a message, lowers the quality, then compares the signature. Verdicts are
 * written only into the passed file's quality, notes and content kind. The lookups rest on
 * constant tables keyed by extensions in lower case without a leading dot, so
 * `normalize_extension` has to come before them.
 */
#include "refine/sample_checks.h"

#include <algorithm>
#include <array>

#include "recover/output_stats.h"
#include "util/saturating.h"
#include "util/text.h"

namespace vtr {

namespace {

// Below this size a high share of zeros is not reported, since small samples are easily mostly
// padding.
constexpr uint64_t MOSTLY_ZERO_MIN_BYTES = 4096;
constexpr uint64_t MOSTLY_ZERO_MIN_PERCENT = 95;
// Length of the longest entry in KIND_TABLE; a longer extension added there is never found unless
// this grows too.
constexpr size_t KIND_EXTENSION_MAX_BYTES = 4;

constexpr std::string_view DEGENERATE_NOTE =
    "content sample is degenerate; recovery from the original data location is disabled";

struct KindRow {
    ContentKind kind;
    // Sized for the longest row, Code. Shorter rows are filled up with empty views, so an empty
    // extension must be turned away before the search or it would match the first row.
    std::array<std::string_view, 28> extensions;
};

// Which kind each extension promises; only extensions of 1 to 4 bytes are looked up.
constexpr std::array<KindRow, 9> KIND_TABLE = {{
    {ContentKind::Image, {"jpg", "png", "gif", "bmp", "tif", "ico", "svg", "jpeg", "tiff", "webp", "heic"}},
    {ContentKind::Video, {"mp4", "mov", "avi", "mkv", "wmv", "flv", "m4v", "3gp", "webm"}},
    {ContentKind::Audio, {"mp3", "wav", "aac", "m4a", "wma", "ogg", "ape", "flac", "opus"}},
    {ContentKind::Document, {"md", "doc", "pdf", "rtf", "txt", "log", "wps", "odt", "docx"}},
    {ContentKind::Spreadsheet, {"xls", "csv", "ods", "xlsx"}},
    {ContentKind::Presentation, {"ppt", "odp", "pptx"}},
    {ContentKind::Archive, {"7z", "gz", "xz", "zip", "rar", "tar", "bz2", "iso", "cab"}},
    {ContentKind::Code, {"c",   "h",   "js",  "ts",  "py",  "rs",  "go",  "cc",  "cs",   "sh",
                         "php", "jsx", "tsx", "css", "htm", "xml", "yml", "cpp", "hpp",  "sql",
                         "bat", "cmd", "ps1", "vue", "html", "json", "yaml", "java"}},
    {ContentKind::Executable, {"exe", "dll", "sys", "msi", "com", "scr", "apk"}},
}};

enum class SignatureRule { Zip, OleOrText, Ole, Pdf, Jpeg, Png, Gif, Bmp, Mz, Webp };

struct SignatureRow {
    std::string_view extension;
    SignatureRule rule;
};

// The array size must equal the number of rows. A spare row would hold an empty extension with the
// rule Zip, and an extension made only of dots would then be checked as a ZIP.
constexpr std::array<SignatureRow, 23> SIGNATURE_TABLE = {{
    {"docx", SignatureRule::Zip},      {"xlsx", SignatureRule::Zip},  {"pptx", SignatureRule::Zip},
    {"odt", SignatureRule::Zip},       {"ods", SignatureRule::Zip},   {"odp", SignatureRule::Zip},
    {"zip", SignatureRule::Zip},       {"doc", SignatureRule::OleOrText}, {"dot", SignatureRule::OleOrText},
    {"xls", SignatureRule::Ole},       {"ppt", SignatureRule::Ole},   {"pps", SignatureRule::Ole},
    {"msi", SignatureRule::Ole},       {"pdf", SignatureRule::Pdf},   {"jpg", SignatureRule::Jpeg},
    {"jpeg", SignatureRule::Jpeg},     {"png", SignatureRule::Png},   {"gif", SignatureRule::Gif},
    {"bmp", SignatureRule::Bmp},       {"exe", SignatureRule::Mz},    {"dll", SignatureRule::Mz},
    {"sys", SignatureRule::Mz},        {"webp", SignatureRule::Webp},
}};

std::optional<SignatureRule> signature_rule(std::string_view normalized_extension) {
    for (const SignatureRow& row : SIGNATURE_TABLE)
        if (row.extension == normalized_extension) return row.rule;
    return std::nullopt;
}

// True when the sample holds `start` at `offset` (a sample too short never does).
bool has_at(ByteView sample, size_t offset, std::string_view start) {
    // The bounds check has to come first, because the comparison below reads `start.size()` bytes
    // without looking at the sample's end.
    if (!sample.has(offset, start.size())) return false;
    // `char` may be signed, so a magic byte such as 0xD0 would compare as a negative number
    // without the cast.
    return std::equal(start.begin(), start.end(), sample.data() + offset,
                      [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

bool is_ascii_space(uint8_t b) { return b == ' ' || b == '\t' || b == '\n' || b == '\f' || b == '\r'; }

// A Word document saved as RTF, HTML or XML keeps its .doc name; those open too.
bool starts_as_document_text(ByteView sample) {
    size_t at = 0;
    while (at < sample.size() && is_ascii_space(sample[at])) ++at;
    const ByteView head(sample.data() + at, std::min<size_t>(sample.size() - at, 16));
    // Each start below is five bytes long, so a shorter remainder cannot match. HTML is recognised
    // in all lower or all upper case only.
    if (head.size() < 5) return false;
    for (std::string_view start : {"{\\rtf", "<html", "<HTML", "<?xml"})
        if (has_at(head, 0, start)) return true;
    return false;
}

constexpr std::string_view OLE_MAGIC = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

bool matches_signature(SignatureRule rule, ByteView s) {
    switch (rule) {
        case SignatureRule::Zip:
            return has_at(s, 0, "PK\x03\x04") || has_at(s, 0, "PK\x05\x06") || has_at(s, 0, "PK\x07\x08");
        case SignatureRule::OleOrText: return has_at(s, 0, OLE_MAGIC) || starts_as_document_text(s);
        case SignatureRule::Ole: return has_at(s, 0, OLE_MAGIC);
        case SignatureRule::Pdf: return has_at(s, 0, "%PDF-");
        case SignatureRule::Jpeg: return has_at(s, 0, "\xFF\xD8\xFF");
        case SignatureRule::Png: return has_at(s, 0, "\x89PNG\r\n\x1A\n");
        case SignatureRule::Gif: return has_at(s, 0, "GIF87a") || has_at(s, 0, "GIF89a");
        case SignatureRule::Bmp: return has_at(s, 0, "BM");
        case SignatureRule::Mz: return has_at(s, 0, "MZ");
        // RIFF is a container shared with WAV and AVI, so the form type at offset 8 decides; the
        // four size bytes between are not compared.
        case SignatureRule::Webp: return has_at(s, 0, "RIFF") && has_at(s, 8, "WEBP");
    }
    return false;
}

OutputByteStats sample_stats(ByteView sample) {
    OutputByteStats stats;
    stats.update(sample);
    return stats;
}

// Gives the message for the first condition that holds, from the most specific to the broadest; an
// all-zero sample would otherwise also pass the mostly-zero test. Nothing is returned for an empty
// or ordinary sample.
std::optional<std::string> describe(const OutputByteStats& stats) {
    if (stats.total == 0) return std::nullopt;
    if (stats.all_zero)
        return "content sample is all zero bytes; original data may have been cleared or overwritten";
    if (stats.all_ff) return "content sample is all 0xff bytes; original data may have been cleared or overwritten";
    if (is_degenerate_output(stats))
        return "content sample is a single repeated byte; original data may have been cleared or overwritten";
    // The percentage is rounded down. In 4096 bytes, 3892 zeros give 389200 / 4096 = 95 and are
    // reported; 3891 give 94 and are not.
    if (stats.total >= MOSTLY_ZERO_MIN_BYTES && sat_mul(stats.zeros, 100) / stats.total >= MOSTLY_ZERO_MIN_PERCENT)
        return "content sample is mostly zero bytes; recovered data may be sparse, cleared, or partially "
               "overwritten";
    return std::nullopt;
}

// Unsupported is the worse verdict and must not be raised back to a mere risk.
void lower_to_overwritten_risk(RecoverableFile& file) {
    if (file.quality != RecoveryQuality::Unsupported) file.quality = RecoveryQuality::OverwrittenRisk;
}

}  // namespace

// Compares the whole text, so judging the same file again does not pile up notes. Returns whether
// the note was added.
bool push_unique_note(std::vector<std::string>& notes, std::string text) {
    if (std::find(notes.begin(), notes.end(), text) != notes.end()) return false;
    notes.push_back(std::move(text));
    return true;
}

// Only leading dots go: "..JPG" becomes "jpg", ".tar.gz" becomes "tar.gz", and "..." becomes
// empty.
std::string normalize_extension(std::string_view extension) {
    const size_t first = extension.find_first_not_of('.');
    return first == std::string_view::npos ? std::string{} : ascii_lower(extension.substr(first));
}

std::optional<ContentKind> content_kind_from_extension(std::string_view extension) {
    const std::string normalized = normalize_extension(extension);
    if (normalized.empty() || normalized.size() > KIND_EXTENSION_MAX_BYTES) return std::nullopt;
    for (const KindRow& row : KIND_TABLE)
        for (std::string_view candidate : row.extensions)
            if (candidate == normalized) return row.kind;
    return std::nullopt;
}

bool has_signature_check(std::string_view normalized_extension) {
    return signature_rule(normalized_extension).has_value();
}

// Resident data or a raw offset is enough; otherwise one run must have both a disk position and a
// length. A file made only of sparse runs has nothing to read.
bool has_recoverable_data(const RecoverableFile& file) {
    if (file.size == 0) return false;
    if (file.resident_data || file.raw_offset) return true;
    return std::any_of(file.data_runs.begin(), file.data_runs.end(),
                       [](const DataRun& run) { return run.byte_offset.has_value() && run.byte_len > 0; });
}

bool is_degenerate_sample(ByteView sample) { return is_degenerate_output(sample_stats(sample)); }

std::optional<std::string> describe_degenerate_sample(ByteView sample) { return describe(sample_stats(sample)); }

// Expects an extension already normalized, as the table is compared exactly. An extension without
// a rule, such as "txt", leaves the file untouched. The sniffed kind only words the note and does
// not affect the verdict.
void check_sample_matches_extension(RecoverableFile& file, std::string_view normalized_extension,
                                    ByteView sample, std::optional<ContentKind> sniffed) {
    const std::optional<SignatureRule> rule = signature_rule(normalized_extension);
    if (!rule || matches_signature(*rule, sample)) return;
    const std::string_view kind = sniffed ? format_content_kind(*sniffed) : std::string_view{"unknown content"};
    lower_to_overwritten_risk(file);
    std::string note = "content sample does not match .";
    note.append(normalized_extension).append(" signature (").append(kind);
    note.append("); recovered data may belong to another file or be overwritten");
    push_unique_note(file.notes, std::move(note));
}

void mark_degenerate_sample(RecoverableFile& file, std::string reason) {
    file.quality = RecoveryQuality::Unsupported;
    push_unique_note(file.notes, std::move(reason));
    push_unique_note(file.notes, std::string(DEGENERATE_NOTE));
}

// The message and the signature check are independent: a mostly-zero sample is noted and still has
// its signature compared, so one file can collect both notes.
void judge_content_sample(RecoverableFile& file, ByteView sample, std::optional<ContentKind> sniffed) {
    const OutputByteStats stats = sample_stats(sample);
    const bool degenerate = is_degenerate_output(stats);
    if (std::optional<std::string> message = describe(stats)) {
        // Only a sample as long as the file speaks for all of it. A degenerate sample of 4096
        // bytes makes a 4096-byte file Unsupported, while a 10000-byte file may hold good data
        // further on and is only lowered to a risk.
        if (degenerate && file.size <= sample.size()) {
            mark_degenerate_sample(file, std::move(*message));
        } else {
            lower_to_overwritten_risk(file);
            push_unique_note(file.notes, std::move(*message));
        }
    }
    // A kind set earlier wins over the sniffed one.
    if (!file.content_kind) file.content_kind = sniffed;
    // A degenerate sample has already been judged, and a signature mismatch would add nothing to
    // that.
    if (!degenerate && file.extension)
        check_sample_matches_extension(file, normalize_extension(*file.extension), sample, sniffed);
}

}  // namespace vtr
