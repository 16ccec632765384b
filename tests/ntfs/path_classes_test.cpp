/*
 * Checks how a directory's ancestry decides its scan priority and whether it counts as noise,
 * using hand-built parent chains instead of a volume. directory_at turns a path into map entries
 * for the ancestors plus a record for the last component, and the path tests hand both to the two
 * classifiers. The record carries only its own name and a parent number, so it has to be used with
 * the map it was built with. The last test calls the word-list helpers directly, without a map.
 */
#include <gtest/gtest.h>

#include "ntfs/file_record.h"
#include "ntfs/path_classes.h"

using namespace vtr;

namespace {

// Builds the map for a path below the root and returns the directory record of its
// last component. Components get record numbers 100, 101, ...
MftRecord directory_at(std::string_view path, DirectoryMap& map, uint64_t first_parent = ROOT_DIRECTORY_RECORD) {
    uint64_t parent = first_parent;
    uint64_t number = 100;
    std::string last;
    std::string_view rest = path;
    std::vector<std::string> names;
    while (!rest.empty()) {
        const size_t cut = rest.find('\\');
        names.emplace_back(rest.substr(0, cut));
        rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
    }
    // The last component stays out of the map because it becomes the returned record.
    // "Windows\System32" stores 100 = {Windows, root} and returns System32 with parent 100.
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        map[number] = {names[i], parent};
        parent = number++;
    }
    MftRecord r;
    r.record_number = 999;
    r.is_directory = true;
    r.in_use = true;
    r.file_name = FileNameAttr{};
    // Needs at least one component, so the path must not be empty.
    r.file_name->name = names.back();
    r.file_name->parent_reference = parent;
    return r;
}

}  // namespace

TEST(PathClasses, PriorityAndNoiseOfDirectories) {
    struct Case { std::string_view path; int priority; bool noise; };
    // Near misses sit beside the matches: "Windows" gives 2 at the top but 1 below "Data", and
    // "Cache" is noise under AppData but not directly under the user's folder.
    const Case cases[] = {
        {"Users\\someone\\Documents", 0, false},
        {"Users", 0, false},
        {"Users\\someone\\AppData\\Roaming", 2, false},
        {"Windows\\System32", 2, true},
        {"Data\\Windows", 1, false},
        {"Projects\\app\\node_modules\\lib", 1, true},
        {"src\\.git\\objects", 1, true},
        {"src\\git", 1, false},
        {"Users\\someone\\AppData\\Local\\Temp", 2, true},
        {"Users\\someone\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Cache", 2, true},
        {"Users\\someone\\AppData\\Roaming\\Mozilla\\Firefox\\Profiles\\x\\cache2", 2, true},
        {"Users\\someone\\AppData\\Roaming\\Notes", 2, false},
        {"Users\\someone\\Cache", 0, false},
        {"Users\\someone\\AppData\\Local", 2, false},
        {"Program Files\\App", 2, true},
        {"Program  Files\\App", 1, false},
        {" Program Files \\App", 2, true},
        {"X:\\Windows", 2, true},   // a first name with a colon is taken as a drive prefix
    };
    for (const auto& c : cases) {
        // Numbering restarts at 100 for each path, so a fresh map keeps out entries of a longer
        // earlier one.
        DirectoryMap map;
        const MftRecord dir = directory_at(c.path, map);
        EXPECT_EQ(directory_scan_priority(dir, map), c.priority) << c.path;
        EXPECT_EQ(is_noise_directory_path(dir, map), c.noise) << c.path;
    }
}

TEST(PathClasses, BrokenChainsAndNamelessRecords) {
    DirectoryMap map;
    const MftRecord cache = directory_at("Cache", map, 4242);   // parent missing from the map
    EXPECT_EQ(directory_scan_priority(cache, map), 1);
    EXPECT_FALSE(is_noise_directory_path(cache, map));

    // With file_name unset there is no path to classify, yet the expected priority is 2, not the 1
    // of a broken chain.
    MftRecord nameless;
    nameless.is_directory = true;
    EXPECT_EQ(directory_scan_priority(nameless, map), 2);
    EXPECT_FALSE(is_noise_directory_path(nameless, map));
}

TEST(PathClasses, WordListsCompareWholeLowerCaseComponents) {
    EXPECT_TRUE(is_system_folder_name("system volume information"));
    EXPECT_FALSE(is_system_folder_name("Windows"));   // callers lower-case first
    EXPECT_FALSE(is_system_folder_name("windows2"));
    // The match sits between ordinary names, so its position must not matter; "cachex" would pass
    // a prefix comparison.
    const std::vector<std::string> hit{"a", "code cache", "b"};
    const std::vector<std::string> miss{"a", "cachex"};
    EXPECT_TRUE(classify_cache_path(hit));
    EXPECT_FALSE(classify_cache_path(miss));
}
