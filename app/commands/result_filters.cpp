/*
 * Decides which candidates of a report a listing shows, which category each falls in and which
 * directory it is placed under. The page filter applies the cheap field tests first and the text
 * search last. Category and directory are derived from the candidate alone, so the same candidate
 * gives the same answer on each call. normalize_directory_filter brings the page's directory text
 * to the form that result_directory_view produces, so that the two can be compared as plain text.
 */
#include "commands/result_filters.h"

#include <array>

#include "util/text.h"

namespace vtr::app {

namespace {

// Whether `needle` (already lower-case) occurs in `haystack` folded to ASCII lower
// case, without building the folded copy.
bool contains_folded(std::string_view haystack, std::string_view needle) {
    // An empty needle matches any text; leaving here also keeps needle[0] below within bounds.
    if (needle.empty()) return true;
    // Needed before the subtraction below, which is unsigned and would wrap to a huge value for a
    // longer needle.
    if (needle.size() > haystack.size()) return false;
    const char first = needle[0];
    // The last position where the needle still fits. For "Photo.JPG" (9 bytes) and "jpg" (3) it is
    // 6, and the match is found exactly there.
    const size_t last_start = haystack.size() - needle.size();
    for (size_t i = 0; i <= last_start; ++i) {
        if (ascii_lower(haystack[i]) != first) continue;
        size_t j = 1;
        while (j < needle.size() && ascii_lower(haystack[i + j]) == needle[j]) ++j;
        if (j == needle.size()) return true;
    }
    return false;
}

bool starts_with_id_prefix(std::string_view id) {
    return id.starts_with("fat-dir-") || id.starts_with("exfat-dir-") || id.starts_with("ext-dir-");
}

// The extension is held in lower case without a dot, as result_category folds its key before
// comparing.
struct ExtensionCategory {
    std::string_view extension;
    ResultCategory category;
};

// No entry may be longer than four characters, because result_category sends longer extensions to
// Other before it looks here.
constexpr std::array<ExtensionCategory, 68> EXTENSION_CATEGORIES = {{
    {"jpg", ResultCategory::Image},  {"png", ResultCategory::Image},   {"gif", ResultCategory::Image},
    {"bmp", ResultCategory::Image},  {"tif", ResultCategory::Image},   {"raw", ResultCategory::Image},
    {"jpeg", ResultCategory::Image}, {"webp", ResultCategory::Image},  {"tiff", ResultCategory::Image},
    {"heic", ResultCategory::Image}, {"mp4", ResultCategory::Video},   {"mov", ResultCategory::Video},
    {"avi", ResultCategory::Video},  {"mkv", ResultCategory::Video},   {"wmv", ResultCategory::Video},
    {"flv", ResultCategory::Video},  {"m4v", ResultCategory::Video},   {"3gp", ResultCategory::Video},
    {"webm", ResultCategory::Video}, {"mp3", ResultCategory::Audio},   {"wav", ResultCategory::Audio},
    {"aac", ResultCategory::Audio},  {"ogg", ResultCategory::Audio},   {"m4a", ResultCategory::Audio},
    {"wma", ResultCategory::Audio},  {"flac", ResultCategory::Audio},  {"md", ResultCategory::Document},
    {"doc", ResultCategory::Document}, {"pdf", ResultCategory::Document}, {"txt", ResultCategory::Document},
    {"rtf", ResultCategory::Document}, {"log", ResultCategory::Document}, {"docx", ResultCategory::Document},
    {"xls", ResultCategory::Spreadsheet}, {"csv", ResultCategory::Spreadsheet}, {"xlsx", ResultCategory::Spreadsheet},
    {"ppt", ResultCategory::Presentation}, {"pptx", ResultCategory::Presentation}, {"7z", ResultCategory::Archive},
    {"gz", ResultCategory::Archive}, {"xz", ResultCategory::Archive},  {"zip", ResultCategory::Archive},
    {"rar", ResultCategory::Archive}, {"tar", ResultCategory::Archive}, {"bz2", ResultCategory::Archive},
    {"c", ResultCategory::Code},     {"h", ResultCategory::Code},      {"js", ResultCategory::Code},
    {"ts", ResultCategory::Code},    {"rs", ResultCategory::Code},     {"py", ResultCategory::Code},
    {"cs", ResultCategory::Code},    {"sh", ResultCategory::Code},     {"php", ResultCategory::Code},
    {"tsx", ResultCategory::Code},   {"jsx", ResultCategory::Code},    {"css", ResultCategory::Code},
    {"xml", ResultCategory::Code},   {"yml", ResultCategory::Code},    {"cpp", ResultCategory::Code},
    {"sql", ResultCategory::Code},   {"bat", ResultCategory::Code},    {"ps1", ResultCategory::Code},
    {"html", ResultCategory::Code},  {"json", ResultCategory::Code},   {"yaml", ResultCategory::Code},
    {"toml", ResultCategory::Code},  {"java", ResultCategory::Code},
}};
// Executables are kept apart so the table above stays a plain list of the others.
constexpr std::array<std::string_view, 5> EXECUTABLE_EXTENSIONS = {"exe", "dll", "msi", "cmd", "appx"};

// Shifts the kind's number by that of Image: kind 0 gives Image, kind 1 the category after it.
// This holds only while both enums list these values in the same order without gaps, so a change
// to one needs the same change in the other.
ResultCategory category_of_kind(ContentKind kind) {
    return static_cast<ResultCategory>(static_cast<int>(ResultCategory::Image) + static_cast<int>(kind));
}

}  // namespace

// The query must already be lower case, since only the candidate's side is folded here. The
// extension is searched without folding, so a stored "JPG" does not match "jpg" by that test,
// though the name may.
bool result_matches_filter(const RecoverableFile& file, std::string_view lowered_query) {
    if (contains_folded(file.name, lowered_query)) return true;
    if (contains_folded(file.path, lowered_query)) return true;
    if (file.extension && file.extension->find(lowered_query) != std::string::npos) return true;
    return file.content_kind && contains_folded(to_text(*file.content_kind), lowered_query);
}

bool result_matches_page_filter(const RecoverableFile& file, const ResultFilterValues& filter) {
    if (file.state == FileState::InUse) return false;
    if (filter.quality && file.quality != *filter.quality) return false;
    if (filter.source && file.source != *filter.source) return false;
    return !filter.query || result_matches_filter(file, *filter.query);
}

std::vector<RecoverableFile> collect_filtered_results(const std::vector<RecoverableFile>& results,
                                                      const ResultFilterValues& filter) {
    std::vector<RecoverableFile> out;
    for (const auto& file : results)
        if (result_matches_page_filter(file, filter)) out.push_back(file);
    return out;
}

// The directory test comes first, so an entry that meets it is a Directory whatever its content
// kind. After that a known content kind outranks the extension: a file named .txt with an image
// kind counts as Image.
ResultCategory result_category(const RecoverableFile& file) {
    if (!file.extension && file.size == 0 && file.quality == RecoveryQuality::Unsupported &&
        starts_with_id_prefix(file.id))
        return ResultCategory::Directory;
    if (file.content_kind) return category_of_kind(*file.content_kind);
    // The limit of four also keeps the loop below inside `folded`. "JPG" is folded to "jpg" and
    // looked up, while "torrent" is Other at once.
    if (!file.extension || file.extension->empty() || file.extension->size() > 4) return ResultCategory::Other;
    char folded[4];
    const std::string& ext = *file.extension;
    for (size_t i = 0; i < ext.size(); ++i) folded[i] = ascii_lower(ext[i]);
    const std::string_view key(folded, ext.size());
    for (const auto& row : EXTENSION_CATEGORIES)
        if (row.extension == key) return row.category;
    for (auto exe : EXECUTABLE_EXTENSIONS)
        if (exe == key) return ResultCategory::Executable;
    return ResultCategory::Other;
}

// `scratch` is written only when the path contains '/', and the returned view may then point into
// it. The caller must keep both the candidate and `scratch` unchanged while it uses the view.
std::string_view result_directory_view(const RecoverableFile& file, std::string& scratch) {
    const bool has_slash = file.path.find('/') != std::string::npos;
    std::string_view path = file.path;
    if (has_slash) {
        scratch = file.path;
        for (char& c : scratch)
            if (c == '/') c = '\\';
        path = scratch;
    }
    // Lost folders are settled before any cutting of the path, because the path of such a
    // candidate does not name a real parent.
    if (file.source == DiscoverySource::Signature && starts_with_ignore_ascii_case(path, "\\carved\\"))
        return PATH_LOST_DIRECTORY;
    for (const auto& note : file.notes)
        if (note.find(INCOMPLETE_CHAIN_NOTE) != std::string::npos) return PATH_LOST_DIRECTORY;
    while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
    // Trailing separators are already gone, so "\Docs\Sub\" yields its parent "\Docs" and not
    // itself.
    const size_t last = path.rfind('\\');
    // No separator, or only the leading one, means the root: both "a.txt" and "\a.txt" give "\".
    if (last == std::string_view::npos || last == 0) return "\\";
    // A file directly under a drive keeps the separator: "C:\a.txt" has its last one at 2 and
    // gives "C:\", while "C:\Docs\a.txt" has it at 7 and gives "C:\Docs".
    if (last == 2 && path[1] == ':') {
        if (has_slash) {
            scratch.resize(3);  // the drive letter and ":" stay, the separator is already "\"
            return scratch;
        }
        // Without '/' the first three characters of the stored path are already the drive root, so
        // no copy is made.
        return std::string_view(file.path).substr(0, 3);
    }
    return path.substr(0, last);
}

// Copies the view into an owned string, because the local scratch it may point into ends with this
// call.
std::string result_directory(const RecoverableFile& file) {
    std::string scratch;
    return std::string(result_directory_view(file, scratch));
}

// Works on a copy: "C:/Docs/" becomes "C:\Docs", and an empty text stays empty.
std::string normalize_directory_filter(std::string_view directory) {
    std::string text(directory);
    for (char& c : text)
        if (c == '/') c = '\\';
    // Roots must leave before the stripping of trailing separators, which would turn "C:\" into
    // "C:" and "\" into an empty text, and neither would equal a directory from
    // result_directory_view.
    if (text.size() == 3 && text[1] == ':' && text[2] == '\\') return text;
    if (text.size() == 2 && text[1] == ':') return text + "\\";
    if (text == "\\") return text;
    while (!text.empty() && text.back() == '\\') text.pop_back();
    return text;
}

}  // namespace vtr::app
