/*
 * Checks which recovered candidates stay in a result list and which are dropped as system, cache
 * or temporary noise. Tables of name and path pairs are turned into candidates by one helper and
 * put to is_kept_result, while the smaller name and folder predicates behind such verdicts are
 * also called directly. Later tests vary letter case, near misses and malformed text, then run
 * whole lists through retain_kept_results. The tests share constants alone, so they can run in any
 * order.
 */
#include "refine/noise_filter.h"

#include <gtest/gtest.h>

#include <string>

#include "util/text.h"

using namespace vtr;

namespace {

// Builds the least a verdict needs and leaves the other fields at their defaults. The state
// defaults to Deleted because an InUse candidate is dropped whatever its name, which would hide
// the rule a row is meant to exercise.
RecoverableFile candidate(DiscoverySource source, std::string name, std::string path,
                          FileState state = FileState::Deleted) {
    RecoverableFile f;
    // One id serves all candidates here, as the checks tell them apart by name or by position in
    // the list.
    f.id = "c";
    f.source = source;
    f.name = std::move(name);
    f.path = std::move(path);
    f.state = state;
    return f;
}

// Rows about names and folders use MFT: with BIN or SIG those rules do not apply, so such a row
// would come out as kept and prove nothing.
constexpr DiscoverySource MFT = DiscoverySource::Mft;
constexpr DiscoverySource BIN = DiscoverySource::RecycleBin;
constexpr DiscoverySource SIG = DiscoverySource::Signature;
constexpr DiscoverySource ART = DiscoverySource::AppArtifact;

// A component-store folder name in six parts joined by underscores, the fifth being "none" and the
// last 16 hex digits. Rows below alter this shape, for instance by leaving out the last part, to
// show where the match stops.
const std::string STORE_FOLDER =
    "amd64_microsoft-windows-foo_31bf3856ad364e35_10.0.19041.1_none_0123456789abcdef";

}  // namespace

// Rows are grouped by rule, and many come in pairs that differ in one detail, so a changed limit
// shows up as one failing row. When adding a rule, add both the input that just meets it and the
// one that just misses it.
TEST(NoiseFilter, DecidesEachCandidateByStateSourceNameAndPath) {
    struct Case {
        DiscoverySource source;
        FileState state;
        std::string name, path;
        bool kept;
    };
    const FileState D = FileState::Deleted;
    // Several rows fix which rule wins. A .tmp name is kept inside the Recycle Bin folder, and a
    // metafile name counts as the first component after an optional drive, so \Users\bob\$mft
    // stays. With an empty path the name decides: $Bitmap goes, report.docx stays. Lengths are
    // exact too: the hex run in a copilot-strings .json name needs 24 digits, and 23 keep the
    // file. A braced Installer folder whose last group has 11 digits instead of 12 is no match. A
    // thumbnail picture needs both the ART source and the "#" number after the .db name.
    const Case cases[] = {
        {MFT, FileState::InUse, "report.docx", "\\Users\\bob\\report.docx", false},
        {BIN, FileState::InUse, "report.docx", "\\$Recycle.Bin\\report.docx", false},
        {MFT, FileState::Unknown, "report.docx", "\\Users\\bob\\report.docx", true},
        // Recycle Bin and carved hits pass every test but the metafile one.
        {BIN, D, "thumbs.db", "\\Windows\\thumbs.db", true},
        {SIG, D, "thumbs.db", "\\Windows\\thumbs.db", true},
        {BIN, D, "$UsnJrnl", "\\$Extend\\$UsnJrnl", false},
        {SIG, D, "x", "\\$Extend\\$UsnJrnl", false},
        {MFT, D, "$MFT", "C:\\$MFT", false},
        {MFT, D, "x", "\\\\$mft", false},
        {MFT, D, "$mft", "\\Users\\bob\\$mft", true},
        {MFT, D, "x", "C:/$LogFile/x", false},
        {MFT, D, "$MFT ", "\\$MFT \\a.txt", true},  // the metafile test reads the piece untrimmed
        {MFT, D, "$Bitmap", "", false},
        {MFT, D, "report.docx", "", true},
        {MFT, D, "x.tmp", "\\$Recycle.Bin\\S-1-5-21\\$R1.tmp", true},
        {MFT, D, "x.tmp", "\\Recycler\\x.tmp", true},
        {MFT, D, "x.tmp", "C:\\RECYCLER\\x.tmp", true},
        // Names.
        {MFT, D, "   ", "\\a\\   ", false},
        {MFT, D, "", "\\a\\b", false},
        {MFT, D, "NTUSER.DAT.LOG1", "\\Users\\bob\\NTUSER.DAT.LOG1", false},
        {MFT, D, "~$report.docx", "\\Users\\bob\\~$report.docx", false},
        {MFT, D, "setup.ETL", "\\logs2\\setup.ETL", false},
        {MFT, D, "x.regtrans-ms", "\\a\\x.regtrans-ms", false},
        {MFT, D, "Windows.UI.pri", "\\a\\Windows.UI.pri", false},
        {MFT, D, "Desktop.ini", "\\Users\\bob\\Desktop.ini", false},
        {MFT, D, "x.dll.mui", "\\a\\x.dll.mui", false},
        {MFT, D, "~df1A2.chk", "\\a\\~df1A2.chk", false},
        {MFT, D, "ab~12.log", "\\a\\ab~12.log", false},
        {MFT, D, "~abcdefgh.log", "\\a\\~abcdefgh.log", true},
        {MFT, D, "ab-~1.log", "\\a\\ab-~1.log", true},
        {MFT, D, "0123456789abcdef0123456789abcdef", "\\a\\h", false},
        {MFT, D, "0123456789012345abcdefabcdefabcd", "\\a\\h", false},  // 16 digits of 32
        {MFT, D, "012345678901234abcdefabcdefabcde", "\\a\\h", true},   // 15 digits of 32
        {MFT, D, "0123456789abcdef.bin", "\\a\\0123456789abcdef.bin", true},
        {MFT, D, "word-copilot-strings_0123456789abcdef01234567.json", "\\a\\b", false},
        {MFT, D, "word-copilot-strings_0123456789abcdef0123456.json", "\\a\\b", true},
        {MFT, D, "officeaicopilot_0123456789abcdef01234567.js", "\\a\\b", false},
        {MFT, D, "copilot-x-strings.pak", "\\a\\b", false},
        {MFT, D, "copilot-x-strings.zip", "\\a\\b", true},
        // First components.
        {MFT, D, "NTUSER.old", "\\Users\\Default\\NTUSER.old", false},
        {MFT, D, "report.docx", "\\Users\\Public\\report.docx", true},
        {MFT, D, "a.txt", "\\Windows.old\\Users\\bob\\a.txt", true},
        {MFT, D, "a.txt", "\\Windows.old\\Windows\\a.txt", false},
        {MFT, D, "Windows.old", "\\Windows.old", false},
        {MFT, D, "x.txt", "\\Installer\\{12345678-9ABC-DEF0-1234-56789ABCDEF0}\\x.txt", false},
        {MFT, D, "patch.msp", "\\Installer\\abc\\patch.msp", false},
        {MFT, D, "notes.txt", "\\Installer\\notes.txt", true},
        {MFT, D, "x.txt", "\\Installer\\{12345678-9ABC-DEF0-1234-56789ABCDEF}\\x.txt", true},
        {MFT, D, "a.txt", "\\Windows\\WinSxS\\a.txt", false},
        {MFT, D, "a.txt", "C:\\Program Files (x86)\\App\\a.txt", false},
        {MFT, D, "a.txt", "\\ProgramData\\a.txt", false},
        {MFT, D, "a.txt", "\\ System Volume Information \\a.txt", false},
        // Component store, anywhere in the path.
        {MFT, D, "a.txt", "\\backup\\" + STORE_FOLDER + "\\a.txt", false},
        {MFT, D, "a.txt", "\\backup\\amd64_ms_31bf3856ad364e35_1.0.1_none\\a.txt", true},
        {MFT, D, "a.txt", "\\backup\\amd64_foo_bar_10.0.19041.1_en-us_0123456789abcdef0\\a.txt", false},
        {MFT, D, "a.txt", "\\backup\\amd64_foo_bar_10.0.19041.1_enus_0123456789abcdef0000\\a.txt", true},
        {MFT, D, "a.txt", "\\backup\\arm_microsoft-windows-foo_31bf3856ad364e35_10.0.19041.1\\a.txt", true},
        // Developer folders and profiles.
        {MFT, D, "x.js", "\\src\\app\\node_modules\\x.js", false},
        {MFT, D, "x", "\\src\\.git\\objects\\x", false},
        {MFT, D, "a.txt", "\\Users\\bob\\AppData\\Local\\Microsoft\\Notes\\a.txt", false},
        {MFT, D, "a.txt", "\\Users\\bob\\AppData\\Local\\Temp\\a.txt", false},
        {MFT, D, "a.db", "\\Users\\bob\\AppData\\Local\\Packages\\App\\LocalState\\a.db", true},
        {MFT, D, "a.db", "\\Users\\bob\\AppData\\Local\\Packages\\App\\AC\\a.db", false},
        {MFT, D, "a.lnk", "\\Users\\bob\\AppData\\Roaming\\Microsoft\\Windows\\Recent\\a.lnk", true},
        {MFT, D, "x", "\\Users\\bob\\AppData\\Roaming\\Microsoft\\Windows\\Recent\\AutomaticDestinations\\x", false},
        {MFT, D, "x", "\\Users\\bob\\AppData\\Roaming\\App\\Profile\\cache2\\x", false},
        {MFT, D, "a.docx", "\\Users\\bob\\Documents\\a.docx", true},
        {MFT, D, "a.docx", "\\Users\\bob\\AppData\\Roaming\\App\\a.docx", true},
        // Thumbnail-cache pictures are kept although they lie under Local\Microsoft.
        {ART, D, "thumbcache_256.db#24",
         "\\Users\\bob\\AppData\\Local\\Microsoft\\Windows\\Explorer\\thumbcache_256.db#24", true},
        {ART, D, "x", "\\Users\\bob\\AppData\\Local\\Microsoft\\Windows\\Explorer\\THUMBCACHE_96.db#3", true},
        {ART, D, "x", "\\Users\\bob\\AppData\\Local\\Microsoft\\Windows\\Explorer\\thumbcache_256.db", false},
        {MFT, D, "thumbcache_256.db#24",
         "\\Users\\bob\\AppData\\Local\\Microsoft\\Windows\\Explorer\\thumbcache_256.db#24", false},
    };
    for (const Case& c : cases) {
        const RecoverableFile f = candidate(c.source, c.name, c.path, c.state);
        // The rows carry no label, so name and path are printed to identify the one that failed.
        EXPECT_EQ(is_kept_result(f), c.kept) << c.name << " at " << c.path;
        // Asking again about the same candidate guards against a verdict that depends on an
        // earlier call, such as through a reused buffer or a cache.
        EXPECT_EQ(is_kept_result(f), c.kept) << "second verdict differs for " << c.path;
    }
}

// Calls the predicates without the path and source rules around them, so a failure here points at
// the predicate itself and not at the order in which is_kept_result applies its rules.
TEST(NoiseFilter, NamePredicates) {
    // Sixteen bytes is the shortest accepted length here, and the name must mix digits with
    // letters: this one has ten digits and six letters. The next four lines each break one
    // condition.
    EXPECT_TRUE(is_hash_like_name("0123456789abcdef"));
    EXPECT_FALSE(is_hash_like_name("0123456789abcde"));   // 15 bytes
    EXPECT_FALSE(is_hash_like_name("0123456789012345"));  // no letter
    EXPECT_FALSE(is_hash_like_name("abcdefabcdefabcd"));  // no digit
    EXPECT_FALSE(is_hash_like_name("0123456789abcdeg"));
    // Braces go from both ends however many there are, and those inside the text stay. A text made
    // of braces alone becomes empty, so callers must cope with an empty result.
    EXPECT_EQ(trim_braces("{{abc}}"), "abc");
    EXPECT_EQ(trim_braces("{}"), "");
    EXPECT_EQ(trim_braces("a{b}c"), "a{b}c");
    EXPECT_TRUE(is_mui_resource_name("windows.storage.mui"));
    EXPECT_FALSE(is_mui_resource_name("mywindows.pri"));
    EXPECT_FALSE(is_temp_artifact_name(".tmp"));  // empty stem
    // The extension has to end the name: "~a.tmp" matches, but one more byte after it does not.
    EXPECT_FALSE(is_temp_artifact_name("~a.tmp2"));
    EXPECT_TRUE(is_temp_artifact_name("~a.tmp"));
    EXPECT_FALSE(is_copilot_bundle_name("copilot"));
    // These predicates take a path already split into components. "Cache" is enough for both of
    // them wherever the other components lead, while "App" and "LocalState" below trigger neither.
    const std::string_view caches[] = {"App", "Cache"};
    EXPECT_TRUE(has_package_cache_component(caches));
    EXPECT_TRUE(has_profile_cache_component(caches));
    const std::string_view plain[] = {"App", "LocalState"};
    EXPECT_FALSE(has_package_cache_component(plain));
    EXPECT_FALSE(has_profile_cache_component(plain));
}

// The name predicates fold ASCII letters in place instead of reading a lower-cased
// copy: any case gives the verdict of the lower-cased name.
TEST(NoiseFilter, NamePredicatesIgnoreAsciiCase) {
    struct Case {
        std::string_view name;
        // A plain function pointer lets one loop drive different predicates, so each of them must
        // keep exactly this signature.
        bool (*predicate)(std::string_view);
        bool want;
    };
    // Negative rows matter as much as the positive ones, since case folding must not loosen a
    // match. A leading X before "Copilot-" still defeats the prefix, and 23 hex digits are still
    // one short of the 24 required. "Strings" may be followed by more text before the extension,
    // as in "-Strings-Y.Pak".
    const Case cases[] = {
        {"0123456789ABCDEF", is_hash_like_name, true},
        {"0123456789AbCdEg", is_hash_like_name, false},
        {"Windows.Storage.MUI", is_mui_resource_name, true},
        {"SHELL32.DLL.MUI", is_mui_resource_name, true},
        {"~DF1A2.CHK", is_temp_artifact_name, true},
        {"~a.TMP2", is_temp_artifact_name, false},
        {"Copilot-X-Strings.PAK", is_copilot_bundle_name, true},
        {"Copilot-X-Strings-Y.Pak", is_copilot_bundle_name, true},
        {"XCopilot-X-Strings.PAK", is_copilot_bundle_name, false},
        {"OfficeAICopilot_0123456789ABCDEF01234567.JSON", is_copilot_bundle_name, true},
        {"Word-COPILOT-STRINGS_0123456789abcdef01234567.Css", is_copilot_bundle_name, true},
        {"Word-COPILOT-STRINGS_0123456789abcdef0123456.Css", is_copilot_bundle_name, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.predicate(c.name), c.want) << c.name;
        // The lower-cased text is a temporary that lives until the end of this statement, long
        // enough for the view the predicate receives.
        EXPECT_EQ(c.predicate(ascii_lower(c.name)), c.want) << c.name << " lower-cased";
    }
    // A component-store folder in capitals is the same folder.
    EXPECT_FALSE(is_kept_result(candidate(MFT, "a.txt", "\\backup\\" + ascii_lower(STORE_FOLDER) + "\\a.txt")));
    std::string upper_store = STORE_FOLDER;
    // Subtracting 32 turns an ASCII lower-case letter into its capital, so 'a' (97) becomes 'A'
    // (65). The range test leaves the digits, dots, hyphens and underscores of the folder name as
    // they are.
    for (char& ch : upper_store) ch = (ch >= 'a' && ch <= 'z') ? char(ch - 32) : ch;
    EXPECT_FALSE(is_kept_result(candidate(MFT, "a.txt", "\\backup\\" + upper_store + "\\a.txt")));
    // The language part may also be a hyphenated pair instead of "none", and the final hex part
    // may have 17 digits.
    EXPECT_FALSE(is_kept_result(candidate(
        MFT, "a.txt", "\\backup\\AMD64_FOO_BAR_10.0.19041.1_EN-US_0123456789ABCDEF0\\a.txt")));
}

// The folder and name lists match a word in any ASCII case whatever byte it begins
// with ('$', '.', '_', a letter, a digit) and at its length only: one byte more,
// less or changed, and it is not the word.
TEST(NoiseFilter, ListedWordsMatchInAnyCaseAndNothingNearThem) {
    // Source and state are left out because every row uses MFT and the helper's Deleted default.
    struct Case {
        std::string name, path;
        bool kept;
    };
    // Each near miss alters a listed word by very little: "Mode_modules" changes the first byte,
    // "_pycache__" lacks one underscore, "node_modulesx" has a byte too many. For the Recycle Bin
    // the sense is reversed, as a match there keeps the file: \$recycle.bin2 is not that folder,
    // so x.tmp falls to the rule on temporary names.
    const Case cases[] = {
        {"a.js", "\\src\\NODE_MODULES\\a.js", false},
        {"a.js", "\\src\\node_module\\a.js", true},
        {"a.js", "\\src\\node_modulesx\\a.js", true},
        {"a.js", "\\src\\Mode_modules\\a.js", true},
        {"a.py", "\\src\\__PyCache__\\a.py", false},
        {"a.py", "\\src\\_pycache__\\a.py", true},
        {"a", "\\src\\.GIT\\a", false},
        {"a", "\\src\\,git\\a", true},
        {"a", "\\src\\.Pnpm-Store\\a", false},
        {"a.txt", "\\PROGRAM FILES (X86)\\a.txt", false},
        {"a.txt", "\\Program Files (x87)\\a.txt", true},
        {"a.txt", "\\$WINDOWS.~BT\\a.txt", false},
        {"a.txt", "\\$windows.~bs\\a.txt", true},
        {"a.txt", "\\Users\\bob\\AppData\\Roaming\\App\\OptimizationGuidePredictionModels\\a.txt", false},
        {"a.txt", "\\Users\\bob\\AppData\\Roaming\\App\\OptimizationGuidePredictionModel\\a.txt", true},
        {"PAGEFILE.SYS", "\\a\\PAGEFILE.SYS", false},
        {"pagefile.sy", "\\a\\pagefile.sy", true},
        {"DUMPSTACK.LOG.TMP", "\\a\\x", false},
        {"x.MANIFEST", "\\a\\x", false},
        {"x.manifes", "\\a\\x", true},
        {"a.txt", "\\$RECYCLE.BIN\\a.tmp", true},
        {"x.tmp", "\\$recycle.bin2\\x.tmp", false},
        {"x", "\\$USNJRNL", false},
        {"x", "\\$usnjrnl2", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_kept_result(candidate(MFT, c.name, c.path)), c.kept) << c.name << " at " << c.path;
}

TEST(NoiseFilter, BadTextEndsWithAVerdict) {
    // Ten thousand components of one letter, 20000 bytes in all, would expose recursion per
    // component or a fixed-size component array.
    std::string long_path;
    for (int i = 0; i < 10000; ++i) long_path += "\\d";
    // Texts with a zero byte are given an explicit length, because a plain literal would end at
    // that byte. 0xC3 followed by 0x28 is a broken UTF-8 sequence, and 0xFF and 0xFE never occur
    // in UTF-8. The last path consists of separators and so has no component at all.
    const std::string cases[][2] = {
        {"a\xFF\xFE.txt", "\\x\xC3\x28\\a"},
        {std::string("a\0b", 3), std::string("\\x\0\\y", 5)},
        {std::string(65536, 'a'), "\\" + std::string(65536, 'b')},
        {"a.txt", long_path},
        {"\xE3\x80\x80\xC2\xA0", "\\\xE3\x80\x80\\\xC2\xA0"},  // Unicode spaces only
        {"a.txt", "\\\\\\///"},
    };
    // No particular verdict is demanded of these inputs, just that the call returns and gives the
    // same answer twice.
    for (const auto& c : cases) {
        const RecoverableFile f = candidate(MFT, c[0], c[1]);
        const bool first = is_kept_result(f);
        EXPECT_EQ(is_kept_result(f), first);
    }
    // A name of Unicode spaces counts as blank, like one of ASCII spaces. The path is harmless
    // here, so the name alone causes the drop.
    EXPECT_FALSE(is_kept_result(candidate(MFT, "\xE3\x80\x80\xC2\xA0", "\\x")));
    // Depth by itself is no reason to drop a file.
    EXPECT_TRUE(is_kept_result(candidate(MFT, "a.txt", long_path)));
}

TEST(NoiseFilter, RetainKeepsTheOrderOfTheRest) {
    // Two entries must go for different reasons, $MFT as a metafile and c.txt for being in use,
    // and each stands between kept ones so that closing the gaps could disturb the order.
    std::vector<RecoverableFile> list = {
        candidate(MFT, "a.txt", "\\a.txt"),
        candidate(MFT, "$MFT", "\\$MFT"),
        candidate(MFT, "b.txt", "\\b.txt"),
        candidate(MFT, "c.txt", "\\c.txt", FileState::InUse),
        candidate(MFT, "d.txt", "\\d.txt"),
    };
    retain_kept_results(list);
    // This has to stop the test on failure, since the lines below index up to list[2].
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "a.txt");
    EXPECT_EQ(list[1].name, "b.txt");
    EXPECT_EQ(list[2].name, "d.txt");
    std::vector<RecoverableFile> empty;
    retain_kept_results(empty);
    EXPECT_TRUE(empty.empty());
    // Over many blocks of candidates, empty texts among them.
    std::vector<RecoverableFile> many;
    // The expected names are collected while the list is built, from the same conditions that
    // choose the inputs, so the filter is not used to check itself.
    std::vector<std::string> want;
    for (int i = 0; i < 300; ++i) {
        // Multiples of 7 get a temporary name, 43 of the 300.
        const std::string name = i % 7 == 0 ? "~WRL" + std::to_string(i) + ".tmp" : "f" + std::to_string(i) + ".txt";
        // Six entries (1, 51, 101 and so on) have an empty name although their path still ends in
        // one, and ten (2, 32, 62 and so on) have an empty path.
        many.push_back(candidate(MFT, i % 50 == 1 ? "" : name, i % 30 == 2 ? "" : "\\docs\\" + name));
        // An empty path is left out of this condition because it does not drop a file: entry 2
        // stays through its name f2.txt, while 182, also without a path, goes for its temporary
        // name. That leaves 300 - 43 - 6 = 251 names.
        if (i % 7 != 0 && i % 50 != 1) want.push_back(many.back().name);
    }
    retain_kept_results(many);
    std::vector<std::string> got;
    for (const RecoverableFile& f : many) got.push_back(f.name);
    // Each kept name contains its own index, so comparing the two lists catches a lost, repeated
    // or misplaced entry alike.
    EXPECT_EQ(got, want);
}
