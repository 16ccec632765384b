/*
 * Turns a directory record into lower-case path components and matches them against fixed name
 * lists to decide whether its index is skipped and, if not, how early it is read. Both public
 * decisions on a record start from directory_components, so they see the same path. They are
 * separate answers: a folder under application data can escape the skip test and still get the
 * last priority. A record without a usable path is not skipped but gets priority 2.
 */
#include "ntfs/path_classes.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "ntfs/file_record.h"

namespace vtr {

namespace {

// Entries are lower case because is_one_of compares exactly. The array size must equal the number
// of names: a larger one would leave empty views at the end, which match an empty component.
constexpr std::array<std::string_view, 21> SYSTEM_FOLDER_NAMES = {
    "efi",          "boot",          "winsxs",           "$extend",          "windows",
    "recovery",     "msocache",      "perflogs",         "assembly",         "system32",
    "syswow64",     "prefetch",      "servicing",        "config.msi",       "programdata",
    "program files", "microsoft.net", "packageresources", "program files (x86)", "softwaredistribution",
    "system volume information"};

constexpr std::array<std::string_view, 12> TOOL_FOLDER_NAMES = {
    ".hg", ".git", ".svn", ".npm", ".yarn", ".nuget", ".cargo", ".gradle", ".rustup", "__pycache__", ".pnpm-store",
    "node_modules"};

constexpr std::array<std::string_view, 5> LOCAL_APPDATA_NOISE = {"tmp", "temp", "packages", "microsoft",
                                                                 "crashdumps"};

constexpr std::array<std::string_view, 30> CACHE_FOLDER_WORDS = {
    "tmp",           "logs",           "temp",           "cache",           "caches",
    "cache2",        "tcache",         "network",        "storage",         "gpucache",
    "crashpad",      "tmpcache",       "dawncache",      "indexeddb",       "databases",
    "code cache",    "shadercache",    "file system",    "startupcache",    "blob_storage",
    "grshadercache", "local storage",  "safe browsing",  "service worker",  "session storage",
    "shared_proto_db", "officefilecache", "webservicecache", "solutionpackages",
    "optimizationguidepredictionmodels"};

template <size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& list) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// Lower-case components of a directory's rebuilt path, without leading separators
// or a drive prefix; nothing when the record has no primary name.
std::optional<std::vector<std::string>> directory_components(const MftRecord& directory, const DirectoryMap& map) {
    if (!directory.file_name) return std::nullopt;
    // The path is kept in a named string because `rest` is a view into it.
    const std::string path =
        resolve_parent_path(directory.file_name->name, directory.file_name->parent_reference, map).path;
    std::string_view rest = path;
    while (!rest.empty() && (rest.front() == '\\' || rest.front() == '/')) rest.remove_prefix(1);
    // "C:\Users\Ann" loses "C:" and then the separator behind it, so component 0 is "users" and
    // not the drive. The position tests of the callers depend on this.
    if (rest.size() >= 2 && rest[1] == ':') {
        rest.remove_prefix(2);
        while (!rest.empty() && (rest.front() == '\\' || rest.front() == '/')) rest.remove_prefix(1);
    }
    return split_path_components(rest);
}

// Component 1 is the profile name and can be anything; the appdata folder itself counts too.
bool is_appdata_path(const std::vector<std::string>& c) {
    return c.size() >= 3 && c[0] == "users" && c[2] == "appdata";
}

}  // namespace

bool is_system_folder_name(std::string_view component) { return is_one_of(component, SYSTEM_FOLDER_NAMES); }

bool classify_cache_path(std::span<const std::string> components) {
    return std::any_of(components.begin(), components.end(),
                       [](const std::string& c) { return is_one_of(c, CACHE_FOLDER_WORDS); });
}

bool is_noise_directory_path(const MftRecord& directory, const DirectoryMap& map) {
    const auto components = directory_components(directory, map);
    if (!components || components->empty()) return false;
    const auto& c = *components;
    // Only the top component is tested, so a user's own folder named "windows" deeper down is
    // kept.
    if (is_system_folder_name(c[0])) return true;
    if (std::any_of(c.begin(), c.end(), [](const std::string& x) { return is_one_of(x, TOOL_FOLDER_NAMES); }))
        return true;
    if (c.size() < 4 || !is_appdata_path(c)) return false;
    // These names count only directly under local: users\ann\appdata\local\microsoft is skipped,
    // while the same name under roaming is not skipped by this test.
    if (c[3] == "local" && c.size() >= 5 && is_one_of(c[4], LOCAL_APPDATA_NOISE)) return true;
    // The search starts behind appdata, so a profile named "cache" does not make its whole tree
    // noise. The size test above guarantees at least one component here.
    return classify_cache_path(std::span<const std::string>(c).subspan(3));
}

DirectoryPriority directory_scan_priority(const MftRecord& directory, const DirectoryMap& map) {
    const auto components = directory_components(directory, map);
    if (!components || components->empty()) return 2;
    const auto& c = *components;
    // users\ann\documents gives 0, users\ann\appdata\roaming gives 2.
    if (c[0] == "users") return is_appdata_path(c) ? 2 : 0;
    return is_system_folder_name(c[0]) ? 2 : 1;
}

}  // namespace vtr
