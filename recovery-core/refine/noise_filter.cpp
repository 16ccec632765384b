/*
 * Decides, candidate by candidate, whether a found file is worth listing, from its state, source,
 * path and name alone, and closes up a list around the ones that stay. The single decision is
 * is_kept_result: it goes through drops that hold for every source, then exemptions, then tests of
 * the name, then tests of the folders, and the first test that applies settles it. The tests
 * compare ASCII letters without regard to case against constant lower-case tables, mostly through
 * is_one_of. For whole lists, mark_kept_results writes one flag per candidate on several threads,
 * and retain_kept_results moves the kept ones forward in their old order. The path pieces are
 * views in a list owned by each thread, so threads can decide at once without a lock.
 */
#include "refine/noise_filter.h"

#include <algorithm>
#include <array>
#include <string>

#include "ntfs/directory_map.h"
#include "parallel/list_walk.h"
#include "util/text.h"

namespace vtr {

namespace {

using Words = std::span<const std::string_view>;

// Words in these tables must be written in lower case: only the examined text is folded, so a word
// with a capital would match nothing, and the static_assert in is_one_of does not check for it.
constexpr std::array<std::string_view, 15> METAFILE_NAMES = {
    "$mft",    "$mftmirr", "$logfile", "$volume", "$attrdef", "$bitmap",  "$boot",    "$badclus",
    "$secure", "$upcase",  "$extend",  "$quota",  "$objid",   "$reparse", "$usnjrnl"};
// As the first folder of a path, one of these keeps the candidate before its name or folders are
// judged.
constexpr std::array<std::string_view, 2> RECYCLE_FOLDERS = {"$recycle.bin", "recycler"};
constexpr std::array<std::string_view, 10> HOUSEKEEPING_NAMES = {
    "thumbs.db",    "desktop.ini",  "ntuser.dat",   "iconcache.db", "usrclass.dat",
    "pagefile.sys", "hiberfil.sys", "swapfile.sys", "bootstat.dat", "dumpstack.log.tmp"};
// Matched at the start of the name, so "~$report.docx" is noise whatever its extension.
constexpr std::array<std::string_view, 3> NAME_PREFIXES = {"ntuser.dat.log", "usrclass.dat.log", "~$"};
// Matched at the end of the name with the dot included; a name that is nothing but ".tmp" matches
// too.
constexpr std::array<std::string_view, 9> NAME_SUFFIXES = {".tmp", ".temp", ".etl",      ".pf",         ".blf",
                                                           ".cat", ".mum",  ".manifest", ".regtrans-ms"};
// Compared with the first folder of the path alone: "C:\Windows\a.txt" is noise, while a folder
// called "Windows" deeper down is not caught by this table.
constexpr std::array<std::string_view, 22> SYSTEM_TOP_FOLDERS = {
    "efi",          "boot",         "winsxs",        "windows",          "recovery",
    "msocache",     "perflogs",     "assembly",      "system32",         "syswow64",
    "prefetch",     "servicing",    "config.msi",    "programdata",      "$windows.~bt",
    "$windows.~ws", "program files", "program files (x86)", "microsoft.net", "packageresources",
    "softwaredistribution", "system volume information"};
constexpr std::array<std::string_view, 3> BUILTIN_PROFILES = {"default", "all users", "default user"};
constexpr std::array<std::string_view, 5> TEMP_ARTIFACT_EXTENSIONS = {"cat", "tmp", "etl", "log", "chk"};
constexpr std::array<std::string_view, 4> INSTALLER_EXTENSIONS = {"msi", "msp", "mst", "ipi"};
constexpr std::array<std::string_view, 5> STORE_ARCHITECTURES = {"x86", "msil", "amd64", "wow64", "arm64"};
constexpr std::array<std::string_view, 2> STORE_NEUTRAL_PARTS = {"neutral", "none"};
// Searched anywhere in a component, and only when it has neither a neutral part nor a language
// tag.
constexpr std::array<std::string_view, 4> STORE_SUBSTRINGS = {"31bf3856ad364e35", "b03f5f7f11d50a3a",
                                                              "microsoft-windows", "netfx"};
constexpr std::array<std::string_view, 12> DEVELOPER_FOLDERS = {
    ".git", ".svn", ".hg", ".npm", ".yarn", ".nuget", ".cargo", ".gradle", ".rustup", "__pycache__", ".pnpm-store",
    "node_modules"};
// These count only directly below AppData\Local, unlike PROFILE_CACHE_FOLDERS, which count at any
// depth below AppData.
constexpr std::array<std::string_view, 4> LOCAL_PROFILE_FOLDERS = {"temp", "tmp", "crashdumps", "microsoft"};
constexpr std::array<std::string_view, 6> PACKAGE_CACHE_FOLDERS = {"ac",         "cache",      "caches",
                                                                   "tempstate", "localcache", "systemappdata"};
constexpr std::array<std::string_view, 2> JUMP_LIST_FOLDERS = {"customdestinations", "automaticdestinations"};
// A whole component must match, and the last one is compared as well, so a file named just "cache"
// below AppData is dropped too.
constexpr std::array<std::string_view, 27> PROFILE_CACHE_FOLDERS = {
    "tmp",          "temp",          "logs",         "cache",         "caches",          "cache2",
    "tcache",       "network",       "storage",      "gpucache",      "crashpad",        "tmpcache",
    "dawncache",    "indexeddb",     "databases",    "code cache",    "file system",     "shadercache",
    "startupcache", "blob_storage",  "grshadercache", "local storage", "safe browsing",  "service worker",
    "session storage", "shared_proto_db", "optimizationguidepredictionmodels"};

constexpr size_t STORE_COMPONENT_MIN_BYTES = 40;
// Keeps short words that happen to be hexadecimal, such as "face", from passing as a key or hash.
constexpr size_t STORE_HEX_PART_MIN_BYTES = 12;

// `text` (as long as `lower`) in any ASCII case equals the lower-case `lower`. Kept
// here, inline, because the filter runs it a hundred times for every candidate.
inline bool equals_lower(std::string_view text, std::string_view lower) {
    for (size_t i = 0; i < lower.size(); ++i)
        if (ascii_lower(text[i]) != lower[i]) return false;
    return true;
}

// The sizes are compared first because equals_lower reads lower.size() bytes of the text without a
// bounds check.
inline bool is_word(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() && equals_lower(text, lower);
}

inline bool starts_with_lower(std::string_view text, std::string_view lower) {
    return lower.size() <= text.size() && equals_lower(text.substr(0, lower.size()), lower);
}

// The size test must stay on the left: with a text shorter than the suffix, the subtraction would
// wrap around.
inline bool ends_with_lower(std::string_view text, std::string_view lower) {
    return lower.size() <= text.size() && equals_lower(text.substr(text.size() - lower.size()), lower);
}

// Bit n set: one of the words is n bytes long.
template <size_t N>
constexpr uint64_t length_bits(const std::array<std::string_view, N>& words) {
    // Example: RECYCLE_FOLDERS has words of 12 and 8 bytes, which gives bits 12 and 8, or 0x1100.
    // A word of 64 bytes or more would make the shift undefined.
    uint64_t bits = 0;
    for (std::string_view word : words) bits |= uint64_t{1} << word.size();
    return bits;
}

// Bit c of the pair set: one of the words begins with the byte c (all words are
// ASCII, so 128 bits cover them).
template <size_t N>
constexpr std::array<uint64_t, 2> first_byte_bits(const std::array<std::string_view, N>& words) {
    std::array<uint64_t, 2> bits{};
    // Example: '$' is byte 36 and sets bit 36 of the first number; 'r' is byte 114 and sets bit 50
    // of the second.
    for (std::string_view word : words) bits[word[0] / 64] |= uint64_t{1} << (word[0] % 64);
    return bits;
}

// What the two bit sets rely on: word[0] exists, the length is a valid shift, and no byte is
// negative as a char, which would index outside the pair.
template <size_t N>
constexpr bool all_ascii_and_shorter_than_64(const std::array<std::string_view, N>& words) {
    return std::all_of(words.begin(), words.end(), [](std::string_view w) {
        return !w.empty() && w.size() < 64 && std::all_of(w.begin(), w.end(), [](char c) { return c > 0; });
    });
}

// `text` in any ASCII case equals one of the lower-case words. A text whose length
// or first byte no word has, the usual case, costs two tests.
template <const auto& WORDS>
bool is_one_of(std::string_view text) {
    static_assert(all_ascii_and_shorter_than_64(WORDS));
    constexpr uint64_t LENGTHS = length_bits(WORDS);
    constexpr std::array<uint64_t, 2> FIRSTS = first_byte_bits(WORDS);
    // The length is tested before the shift, which is undefined from 64 on. An empty text also
    // ends here, since no word is empty and bit 0 is clear, so text[0] below is there to read.
    if (text.size() >= 64 || ((LENGTHS >> text.size()) & 1) == 0) return false;
    // Through unsigned char, a byte of a non-ASCII letter becomes 128 or more and is refused on
    // the next line instead of giving a negative index.
    const auto first = static_cast<unsigned char>(ascii_lower(text[0]));
    if (first >= 128 || ((FIRSTS[first / 64] >> (first % 64)) & 1) == 0) return false;
    for (std::string_view word : WORDS)
        if (word.size() == text.size() && word[0] == first && equals_lower(text, word)) return true;
    return false;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_separator(char c) { return c == '\\' || c == '/'; }

bool all_hex(std::string_view text) { return std::all_of(text.begin(), text.end(), is_hex_digit); }

// Where `lower_needle` (lower case) first stands in `text`, ASCII letters folded;
// `fold` maps each byte of `text` before the comparison.
template <typename Fold>
size_t find_folded(std::string_view text, std::string_view lower_needle, Fold fold) {
    // Only the text goes through `fold`, so the needle must already be in folded form: with a fold
    // that turns '-' into '_', a needle holding '-' is never found.
    if (lower_needle.size() > text.size()) return std::string_view::npos;
    for (size_t at = 0; at + lower_needle.size() <= text.size(); ++at) {
        size_t k = 0;
        while (k < lower_needle.size() && fold(text[at + k]) == lower_needle[k]) ++k;
        if (k == lower_needle.size()) return at;
    }
    return std::string_view::npos;
}

bool contains_ignore_case(std::string_view text, std::string_view lower_needle) {
    return find_folded(text, lower_needle, [](char c) { return ascii_lower(c); }) != std::string_view::npos;
}

// The path without leading separators and without a drive ("C:") in front.
std::string_view strip_root(std::string_view path) {
    const auto skip_separators = [](std::string_view& p) {
        size_t first = 0;
        while (first < p.size() && is_separator(p[first])) ++first;
        p.remove_prefix(first);
    };
    // Separators are skipped on both sides of the drive: "\C:\Users\a.txt" becomes
    // "C:\Users\a.txt" and then "Users\a.txt". "C:a.txt" loses its drive as well.
    skip_separators(path);
    if (path.size() >= 2 && path[1] == ':') {
        path.remove_prefix(2);
        skip_separators(path);
    }
    return path;
}

// Judges the first piece of the path, so everything below "$Extend" is a metafile, while a "$MFT"
// inside some other folder is not. The name counts only when the path has no piece at all.
bool is_metafile(std::string_view stripped_path, std::string_view name) {
    // The first piece as it stands, untrimmed: "$MFT " is not the metafile.
    std::string_view first;
    std::string_view rest = stripped_path;
    while (!rest.empty() && first.empty()) {
        size_t cut = 0;
        while (cut < rest.size() && !is_separator(rest[cut])) ++cut;
        first = rest.substr(0, cut);
        // The last piece has no separator after it: for "$MFT" the cut is 4 and cut + 1 would run
        // past the end, hence the minimum.
        rest.remove_prefix(std::min(cut + 1, rest.size()));
    }
    if (first.empty()) first = name;
    return !first.empty() && is_one_of<METAFILE_NAMES>(first);
}

// Explorer's thumbnail-cache pictures are named after the cache file and the entry
// ("thumbcache_256.db#24") and lie under AppData\Local\Microsoft, which the profile
// test drops as noise.
bool is_thumbnail_artifact(const RecoverableFile& file) {
    // Only candidates of this source are exempt; a file of the same name found another way goes
    // through the ordinary tests.
    if (file.source != DiscoverySource::AppArtifact) return false;
    std::string_view rest = file.path;
    std::string_view last;
    while (auto component = next_path_component(rest)) last = *component;
    // The '#' tells an entry from its container: "thumbcache_256.db#24" passes,
    // "thumbcache_256.db" does not.
    return starts_with_lower(last, "thumbcache_") && last.find('#') != std::string_view::npos;
}

// Expects a name already trimmed of space, since the suffix tests look at its very last bytes. The
// tests change nothing, so their order affects only the cost.
bool is_noise_name(std::string_view name) {
    if (is_one_of<HOUSEKEEPING_NAMES>(name)) return true;
    for (std::string_view prefix : NAME_PREFIXES)
        if (starts_with_lower(name, prefix)) return true;
    for (std::string_view suffix : NAME_SUFFIXES)
        if (ends_with_lower(name, suffix)) return true;
    return is_mui_resource_name(name) || is_copilot_bundle_name(name) || is_temp_artifact_name(name) ||
           is_hash_like_name(name);
}

// Five groups of 8, 4, 4, 4 and 12 hexadecimal digits split by '-'.
bool is_guid_text(std::string_view text) {
    constexpr std::array<size_t, 5> GROUPS = {8, 4, 4, 4, 12};
    size_t at = 0;
    for (size_t g = 0; g < GROUPS.size(); ++g) {
        // The length is checked before the piece is taken, so a text that ends early gives false.
        if (text.size() < at + GROUPS[g] || !all_hex(text.substr(at, GROUPS[g]))) return false;
        at += GROUPS[g];
        if (g + 1 < GROUPS.size()) {
            if (at >= text.size() || text[at] != '-') return false;
            ++at;
        }
    }
    // Refuses anything after the fifth group; a match is exactly 36 bytes, 32 digits and 4
    // hyphens.
    return at == text.size();
}

// True for a package file such as "setup.msi" and for a folder named by a GUID, with or without
// braces.
bool is_installer_package(std::string_view component) {
    const size_t dot = component.rfind('.');
    // Without the npos test, dot + 1 would wrap to 0 and a plain folder called "msi" would count
    // as an extension.
    if (dot != std::string_view::npos && is_one_of<INSTALLER_EXTENSIONS>(component.substr(dot + 1))) return true;
    return is_guid_text(trim_braces(component));
}

// Needs at least one component; is_kept_result returns before this call when there is none.
bool is_system_first_component(Words components) {
    const std::string_view first = components[0];
    if (is_one_of<SYSTEM_TOP_FOLDERS>(first)) return true;
    // Below Users only the built-in profiles are system folders. The answer is final here, and
    // "Users" with nothing below it gives false.
    if (is_word(first, "users"))
        return components.size() > 1 && is_one_of<BUILTIN_PROFILES>(components[1]);
    // Of an earlier installation only its Users folder survives: "Windows.old\Users\a.txt" gives
    // false, "Windows.old\a.txt" gives true.
    if (is_word(first, "windows.old"))
        return components.size() < 2 || !is_word(components[1], "users");
    // The folder name alone proves little, so a component below it must also look like an
    // installer package; otherwise a folder someone called "Installer" stays.
    if (is_word(first, "installer"))
        return std::any_of(components.begin() + 1, components.end(), is_installer_package);
    return false;
}

// Calls `part(text)` for each piece of `text` split at any of `separators`; stops
// and answers true at the first piece for which it is true.
template <typename Test>
bool any_part(std::string_view text, std::string_view separators, Test part) {
    // Empty pieces reach the test as well: "a__b" split at '_' gives "a", "" and "b", and a
    // separator at the end gives a last empty piece. A test must therefore cope with an empty
    // text.
    while (true) {
        size_t cut = 0;
        while (cut < text.size() && separators.find(text[cut]) == std::string_view::npos) ++cut;
        if (part(text.substr(0, cut))) return true;
        if (cut == text.size()) return false;
        text.remove_prefix(cut + 1);
    }
}

bool is_version_part(std::string_view part) {
    size_t dots = 0, digits = 0;
    for (char c : part) {
        if (c == '.')
            ++dots;
        else if (is_digit(c))
            ++digits;
        else
            return false;
    }
    // "10.0.19041.1" has 3 dots and 9 digits and passes, as does "1.2.3"; "10.0" has one dot and
    // fails.
    return dots >= 2 && digits >= 3;
}

bool is_language_tag(std::string_view part) {
    return part.size() == 5 && is_letter(part[0]) && is_letter(part[1]) && part[2] == '-' && is_letter(part[3]) &&
           is_letter(part[4]);
}

// A component-store folder name: architecture_name_publickey_version_culture_hash,
// e.g. amd64_microsoft-windows-foo_31bf3856ad364e35_10.0.19041.1_none_0123456789abcdef.
bool is_component_store_name(std::string_view component) {
    // The cheapest test comes first, because this runs on every component of a path; the example
    // above is 79 bytes long.
    if (component.size() < STORE_COMPONENT_MIN_BYTES) return false;
    const std::string_view text = component;
    const size_t underscore = text.find('_');
    if (underscore == std::string_view::npos || underscore + 1 == text.size()) return false;
    if (!is_one_of<STORE_ARCHITECTURES>(text.substr(0, underscore))) return false;
    // Split at '_' alone, so that a version stays in one piece.
    if (!any_part(text, "_", is_version_part)) return false;
    // Split at '-' and '~' too, to reach a key or hash inside a longer piece. The length test is
    // needed besides all_hex, which is true for an empty piece.
    if (!any_part(text, "-_~", [](std::string_view p) { return p.size() >= STORE_HEX_PART_MIN_BYTES && all_hex(p); }))
        return false;
    // Again '_' alone: splitting at '-' would break "en-us" in two. A neutral part or a language
    // tag settles it; without either, one of the known substrings must occur.
    if (any_part(text, "_", [](std::string_view p) { return is_one_of<STORE_NEUTRAL_PARTS>(p) || is_language_tag(p); }))
        return true;
    return std::any_of(STORE_SUBSTRINGS.begin(), STORE_SUBSTRINGS.end(),
                       [&](std::string_view s) { return contains_ignore_case(text, s); });
}

// The places are fixed from the root: Users, any profile name, AppData, then at least one more
// component, which becomes rest[0].
bool is_profile_noise(Words components) {
    if (components.size() < 4 || !is_word(components[0], "users") ||
        !is_word(components[2], "appdata"))
        return false;
    const Words rest = components.subspan(3);
    const auto at = [&](size_t i, std::string_view word) { return i < rest.size() && is_word(rest[i], word); };
    if (at(0, "local") && rest.size() > 1 && is_one_of<LOCAL_PROFILE_FOLDERS>(rest[1])) return true;
    if (at(0, "local") && at(1, "packages") && components.size() >= 6 && has_package_cache_component(rest.subspan(2)))
        return true;
    // The size test guards rest[4]; `at` itself answers false beyond the end.
    if (at(0, "roaming") && at(1, "microsoft") && at(2, "windows") && at(3, "recent") && rest.size() > 4 &&
        is_one_of<JUMP_LIST_FOLDERS>(rest[4]))
        return true;
    // Reached for Local, Roaming and any other folder below AppData.
    return has_profile_cache_component(rest);
}

// The components of the stripped path, as views into it; the list is owned by the
// thread and reused, so it allocates only for a path deeper than any before it.
Words path_components(std::string_view stripped_path) {
    // The result holds until the next call on the same thread, and its views point into the file's
    // path, so a caller must be done with it before asking for another path or moving the file.
    thread_local std::vector<std::string_view> components;
    components.clear();
    // Built from its two parts: a copy of the whole view would be read back from the
    // stack at once, which waits for the two stores that made it.
    while (auto component = next_path_component(stripped_path)) components.emplace_back(component->data(), component->size());
    return components;
}

}  // namespace

// "shell32.dll.mui" and "windows.ui.pri" match; a ".mui" or ".pri" name of any other shape does
// not.
bool is_mui_resource_name(std::string_view name) {
    if (ends_with_lower(name, ".dll.mui") || ends_with_lower(name, ".exe.mui")) return true;
    return starts_with_lower(name, "windows.") &&
           (ends_with_lower(name, ".mui") || ends_with_lower(name, ".pri"));
}

// Accepts two shapes: a .pak whose stem begins with "copilot_" and has "strings" as a later part,
// or a bundle name followed by '_' and a long hexadecimal hash, with any of the four extensions.
bool is_copilot_bundle_name(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view stem = name.substr(0, dot);
    const std::string_view extension = name.substr(dot + 1);
    const bool pak = is_word(extension, "pak");
    if (!pak && !is_word(extension, "json") && !is_word(extension, "js") &&
        !is_word(extension, "css"))
        return false;
    if (pak) {
        // '-' and '_' count as one: copilot-foo-strings and copilot_foo_strings alike.
        const auto fold = [](char c) { return c == '-' ? '_' : ascii_lower(c); };
        // Takes exactly the word's length at `from`, so the search can succeed at 0 only; that
        // makes it a comparison at a fixed place.
        const auto at = [&](size_t from, std::string_view word) {
            return from + word.size() <= stem.size() && find_folded(stem.substr(from, word.size()), word, fold) == 0;
        };
        // For "copilot-foo-strings.pak" the stem is 19 bytes long and "-strings" begins at 11,
        // which is 19 - 8. The size test keeps that subtraction from wrapping.
        if (at(0, "copilot_") && (find_folded(stem, "_strings_", fold) != std::string_view::npos ||
                                  (stem.size() >= 8 && at(stem.size() - 8, "_strings"))))
            return true;
    }
    // A .pak that failed the first shape is tried here too. Only a real '_' separates the hash, as
    // the fold above no longer applies.
    const size_t underscore = stem.rfind('_');
    if (underscore == std::string_view::npos) return false;
    const std::string_view prefix = stem.substr(0, underscore);
    const std::string_view hash = stem.substr(underscore + 1);
    const bool bundle = starts_with_lower(prefix, "officeaicopilot") ||
                        (contains_ignore_case(prefix, "copilot") && contains_ignore_case(prefix, "strings"));
    return bundle && hash.size() >= 24 && all_hex(hash);
}

bool is_temp_artifact_name(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view extension = name.substr(dot + 1);
    if (!is_one_of<TEMP_ARTIFACT_EXTENSIONS>(extension)) return false;
    const std::string_view stem = name.substr(0, dot);
    // "SETUP~1.LOG" has a stem of 7 bytes with a '~' and matches; "setup.log" has no '~', and
    // "notes~draft.log" has a stem of 11 bytes, so neither does.
    if (stem.empty() || stem.size() > 8 || stem.find('~') == std::string_view::npos) return false;
    return std::all_of(stem.begin(), stem.end(), [](char c) { return c == '~' || is_digit(c) || is_letter(c); });
}

bool is_hash_like_name(std::string_view name) {
    if (name.size() < 16) return false;
    size_t digits = 0, letters = 0;
    for (char c : name) {
        if (is_digit(c))
            ++digits;
        else if (is_hex_digit(c))
            ++letters;
        else
            return false;  // a '.' among them: names with an extension are not hashes
    }
    // "0123456789abcdef" has 10 digits of 16 and matches; "deadbeefcafe0001" has 4 and does not,
    // nor does a long number without letters. Doubling the digits avoids rounding: 8 digits of 17
    // are fewer than half.
    return digits > 0 && letters > 0 && 2 * digits >= name.size();
}

// Removes any run of braces at either end, paired or not, and leaves those inside. The result is a
// view into `text`, empty when there is nothing but braces.
std::string_view trim_braces(std::string_view text) {
    const size_t first = text.find_first_not_of("{}");
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of("{}");
    return text.substr(first, last - first + 1);
}

bool has_package_cache_component(std::span<const std::string_view> components) {
    return std::any_of(components.begin(), components.end(),
                       [](std::string_view c) { return is_one_of<PACKAGE_CACHE_FOLDERS>(c); });
}

bool has_profile_cache_component(std::span<const std::string_view> components) {
    return std::any_of(components.begin(), components.end(),
                       [](std::string_view c) { return is_one_of<PROFILE_CACHE_FOLDERS>(c); });
}

// The order of the tests is the rule itself: moving an exemption below a name or folder test, or a
// drop above an exemption, changes which files are listed.
bool is_kept_result(const RecoverableFile& file) {
    if (file.state == FileState::InUse) return false;
    const std::string_view stripped = strip_root(file.path);
    // Stands before the exemptions, so a metafile is dropped even when a signature scan or the
    // recycle bin yields it.
    if (is_metafile(stripped, file.name)) return false;
    if (file.source == DiscoverySource::RecycleBin || file.source == DiscoverySource::Signature) return true;
    if (is_thumbnail_artifact(file)) return true;
    const Words components = path_components(stripped);
    // Below a recycle folder even a name such as "a.tmp" is kept, because the name tests come
    // later.
    if (!components.empty() && is_one_of<RECYCLE_FOLDERS>(components[0])) return true;
    const std::string_view trimmed_name = trim_unicode_space(file.name);
    // A name of nothing but space is dropped, unless an exemption above has already kept the file.
    if (trimmed_name.empty()) return false;
    if (is_noise_name(trimmed_name)) return false;
    // Without path pieces the name alone has decided; the folder tests below need a first
    // component.
    if (components.empty()) return true;
    if (is_system_first_component(components)) return false;
    if (std::any_of(components.begin(), components.end(), is_component_store_name)) return false;
    if (std::any_of(components.begin(), components.end(),
                    [](std::string_view c) { return is_one_of<DEVELOPER_FOLDERS>(c); }))
        return false;
    return !is_profile_noise(components);
}

// Touches the texts of a block of candidates ahead of the decisions, so that their memory is
// already in the cache when is_kept_result reads it. The end of the path is touched too, as a long
// path may span several cache lines. The sum has no meaning, and its unsigned overflow is
// harmless.
void load_texts(std::span<const RecoverableFile> files) {
    unsigned sum = 0;
    for (const RecoverableFile& file : files) {
        // data()[0] is the terminating NUL of an empty text, so every read is in bounds.
        sum += static_cast<unsigned char>(file.path.data()[0]) + static_cast<unsigned char>(file.name.data()[0]);
        if (!file.path.empty()) sum += static_cast<unsigned char>(file.path.back());
    }
    // The sum is "used", so the loads stay in the program.
    asm volatile("" : : "r"(sum));
}

namespace {

// Decides files[i] for i in [begin, end), the texts of each block read first.
void mark_range(std::span<const RecoverableFile> files, std::span<uint8_t> keep, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
        // Blocks are counted from `begin`, so each part starts with a full read, and the minimum
        // keeps the last block inside the part.
        if ((i - begin) % TEXT_BLOCK == 0) load_texts(files.subspan(i, std::min(TEXT_BLOCK, end - i)));
        keep[i] = is_kept_result(files[i]) ? 1 : 0;
    }
}

}  // namespace

void mark_kept_results(std::span<const RecoverableFile> files, std::span<uint8_t> keep) {
    // With lists of unequal length only the common front is decided; flags beyond it keep their
    // old value.
    const size_t count = std::min(files.size(), keep.size());
    // Example: 10 candidates in 3 parts give [0, 3), [3, 6) and [6, 10), without a gap or an
    // overlap.
    const size_t parts = walk_part_count(count);
    // Part p decides [count * p / parts, count * (p + 1) / parts): its own bytes of
    // `keep`, so the parts never write the same place.
    run_walk_parts(parts, [&](size_t p) { mark_range(files, keep, count * p / parts, count * (p + 1) / parts); });
}

// In both branches results[0, kept) holds the candidates kept so far in their old order, and kept
// never exceeds i, so a move overwrites only a place already decided.
void retain_kept_results(std::vector<RecoverableFile>& results) {
    size_t kept = 0;
    if (walk_part_count(results.size()) == 1) {
        for (size_t i = 0; i < results.size(); ++i) {
            // Reading ahead is unaffected by the moves, which write below i, while the block
            // starts at i.
            if (i % TEXT_BLOCK == 0) load_texts(std::span(results).subspan(i, std::min(TEXT_BLOCK, results.size() - i)));
            if (!is_kept_result(results[i])) continue;
            // Skips moving an entry onto itself, which is the case until the first candidate is
            // dropped.
            if (kept != i) results[kept] = std::move(results[i]);
            ++kept;
        }
    } else {
        // All flags are complete before the first move, since the threads read the list while
        // deciding. Whole bytes are used because the packed bits of a vector<bool> would share
        // memory between threads.
        std::vector<uint8_t> keep(results.size());
        mark_kept_results(results, keep);
        for (size_t i = 0; i < results.size(); ++i) {
            if (!keep[i]) continue;
            if (kept != i) results[kept] = std::move(results[i]);
            ++kept;
        }
    }
    // What lies behind the kept ones is dropped or already moved from; when everything was kept,
    // the range is empty.
    results.erase(results.begin() + static_cast<std::ptrdiff_t>(kept), results.end());
}

}  // namespace vtr
