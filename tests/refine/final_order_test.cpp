#include "refine/final_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <span>
#include <string>
#include <tuple>

#include "refine/ordered_file.h"
#include "support/split_cases.h"

using namespace vtr;

namespace {

constexpr RecoveryQuality EX = RecoveryQuality::Excellent;
constexpr RecoveryQuality PA = RecoveryQuality::Partial;
constexpr RecoveryQuality OR = RecoveryQuality::OverwrittenRisk;
constexpr RecoveryQuality UN = RecoveryQuality::Unsupported;

std::vector<std::string> ids(const std::vector<RecoverableFile>& list) {
    std::vector<std::string> out;
    for (const RecoverableFile& f : list) out.push_back(f.id);
    return out;
}

using Key = std::tuple<std::string, uint64_t, std::optional<int64_t>>;
Key key_of(const RecoverableFile& f) { return {f.path, f.size, f.modified_ms}; }

}  // namespace

TEST(FinalOrder, OrdersByQualityThenPathAndKeepsTheBestOfEachKey) {
    struct Case {
        const char* name;
        std::vector<RecoverableFile> in;
        std::vector<std::string> out;
    };
    const Case cases[] = {
        {"empty", {}, {}},
        {"one", {file("a", "\\a", PA)}, {"a"}},
        {"better quality survives", {file("p", "\\x", PA), file("e", "\\x", EX)}, {"e"}},
        {"times differ", {file("a", "\\x", EX, 10, 1), file("b", "\\x", EX, 10, 2)}, {"a", "b"}},
        {"one time absent", {file("a", "\\x", EX, 10, std::nullopt), file("b", "\\x", EX, 10, 2)}, {"a", "b"}},
        {"both times absent", {file("a", "\\x", EX, 10, std::nullopt), file("b", "\\x", EX, 10, std::nullopt)},
         {"a"}},
        {"sizes differ", {file("a", "\\x", EX, 10), file("b", "\\x", EX, 11)}, {"a", "b"}},
        {"equal quality: first stays", {file("first", "\\x", PA), file("second", "\\x", PA)}, {"first"}},
        {"path case is kept", {file("a", "\\X", EX), file("b", "\\x", EX)}, {"a", "b"}},
        {"byte order", {file("b", "\\a\\b.txt", EX), file("c", "\\A\\c.txt", EX), file("d", "\\a\\b.txt.bak", EX)},
         {"c", "b", "d"}},
        {"quality first", {file("u", "\\a", UN), file("o", "\\b", OR), file("p", "\\c", PA), file("e", "\\z", EX)},
         {"e", "p", "o", "u"}},
        {"unsigned bytes", {file("hi", "\\\xC3\xA9", EX), file("lo", "\\z", EX)}, {"lo", "hi"}},
        {"worse one first across qualities",
         {file("u", "\\x", UN), file("o", "\\x", OR), file("y", "\\y", EX), file("e", "\\x", EX)},
         {"e", "y"}},
    };
    for (const Case& c : cases) {
        std::vector<RecoverableFile> list = c.in;
        finalize_results(list);
        EXPECT_EQ(ids(list), c.out) << c.name;
    }
}

TEST(FinalOrder, EqualKeysKeepTheirIncomingOrderAtAnyLength) {
    for (size_t n : {20u, 21u, 100u}) {
        std::vector<RecoverableFile> list;
        for (size_t i = 0; i < n; ++i) list.push_back(file(std::to_string(i), "\\same", EX, 10, int64_t(i)));
        EXPECT_FALSE(sort_results(list)) << n;
        for (size_t i = 0; i < n; ++i) EXPECT_EQ(list[i].id, std::to_string(i)) << n;
    }
}

TEST(FinalOrder, DedupeAloneKeepsTheFirstOfEachKeyInPlace) {
    std::vector<RecoverableFile> list = {file("b1", "\\b", PA), file("a1", "\\a", UN), file("b2", "\\b", EX),
                                         file("a2", "\\a", EX)};
    EXPECT_TRUE(dedupe_results(list));
    EXPECT_EQ(ids(list), (std::vector<std::string>{"b1", "a1"}));
    EXPECT_FALSE(dedupe_results(list));
}

TEST(FinalOrder, FinalizeReportsExactlyWhetherSomethingMovedOrWent) {
    std::vector<RecoverableFile> sorted = {file("a", "\\a", EX), file("b", "\\b", EX)};
    EXPECT_FALSE(finalize_results(sorted));
    std::vector<RecoverableFile> swapped = {file("b", "\\b", EX), file("a", "\\a", EX)};
    EXPECT_TRUE(finalize_results(swapped));
    std::vector<RecoverableFile> noisy = {file("a", "\\a", EX), file("m", "\\$MFT", EX)};
    EXPECT_TRUE(finalize_results(noisy));
    EXPECT_EQ(ids(noisy), std::vector<std::string>{"a"});
    std::vector<RecoverableFile> repeated = {file("a", "\\a", EX), file("a2", "\\a", EX)};
    EXPECT_TRUE(finalize_results(repeated));
    EXPECT_FALSE(finalize_results(repeated));
}

// finalize_results first asks whether a list is final already and, if so, returns
// without work. Lists that look final but are not (sorted, yet with noise, a key
// repeated across quality groups or apart within one path, a group out of order) must
// still be finalized; a final one is left exactly as it was, no path copied.
TEST(FinalOrder, OnlyAListThatIsFinalSkipsTheWork) {
    const std::string deep = "\\Users\\someone\\Documents\\a rather long folder name\\";
    std::vector<RecoverableFile> many_versions;  // one path, more keys than the pairwise limit
    for (int i = 0; i < 20; ++i) many_versions.push_back(file("v" + std::to_string(i), deep + "v", EX, 10 + i));
    struct Case {
        const char* what;
        std::vector<RecoverableFile> list;
        std::vector<std::string> want;  // ids after; empty: unchanged and false
    };
    const Case cases[] = {
        {"final, one path in two groups with distinct keys",
         {file("a", deep + "a", EX, 1), file("b", deep + "b", EX), file("a2", deep + "a", PA, 2),
          file("c", deep + "c", UN)},
         {}},
        {"final, many versions of one path", many_versions, {}},
        {"noise among sorted ones", {file("a", deep + "a", EX), file("m", "\\$MFT", EX)}, {"a"}},
        {"one key in two quality groups",
         {file("a", deep + "a", EX), file("b", deep + "b", EX), file("a2", deep + "a", OR)},
         {"a", "b"}},
        {"one key twice, apart within a path",
         {file("a", deep + "a", EX, 1), file("a2", deep + "a", EX, 2), file("a3", deep + "a", EX, 1)},
         {"a", "a2"}},
        {"a group out of order behind a sorted one",
         {file("a", deep + "a", EX), file("c", deep + "c", PA), file("b", deep + "b", PA)},
         {"a", "b", "c"}},
        {"qualities out of order", {file("b", deep + "b", PA), file("a", deep + "a", EX)}, {"a", "b"}},
    };
    for (const Case& c : cases) {
        std::vector<RecoverableFile> list = c.list;
        std::vector<const char*> texts;
        for (const RecoverableFile& f : list) texts.push_back(f.path.data());
        const bool changed = finalize_results(list);
        if (c.want.empty()) {
            EXPECT_FALSE(changed) << c.what;
            EXPECT_EQ(list, c.list) << c.what;
            for (size_t i = 0; i < list.size() && i < texts.size(); ++i)
                EXPECT_EQ(list[i].path.data(), texts[i]) << c.what << ": a path was copied";
        } else {
            EXPECT_TRUE(changed) << c.what;
            EXPECT_EQ(ids(list), c.want) << c.what;
        }
    }
    std::vector<RecoverableFile> versions = many_versions;  // and in reverse: more than the pairwise limit
    std::reverse(versions.begin(), versions.end());
    versions.push_back(file("again", deep + "v", PA, 10));  // the key of v0, worse quality
    EXPECT_TRUE(finalize_results(versions));
    EXPECT_EQ(versions.size(), many_versions.size());
    EXPECT_FALSE(finalize_results(versions));
}

// Final lists far longer than the blocks the check reads ahead: what breaks the
// order is found wherever it lies, late in a group included.
TEST(FinalOrder, LongFinalListsAreCheckedToTheirEnd) {
    const RecoveryQuality qualities[] = {EX, PA, OR, UN};
    std::vector<RecoverableFile> final_list;
    for (size_t q = 0; q < 4; ++q)
        for (size_t i = 0; i < 150 + 40 * q; ++i) {
            char leaf[16];
            std::snprintf(leaf, sizeof leaf, "%04zu-%zu", i * 4 + q, q);
            final_list.push_back(file("q" + std::to_string(q) + "-" + std::to_string(i),
                                      "\\Users\\bob\\Documents\\" + std::string(leaf), qualities[q]));
        }
    std::vector<RecoverableFile> list = final_list;
    EXPECT_FALSE(finalize_results(list));
    EXPECT_EQ(list, final_list);

    // Group q holds 150 + 40q candidates; its i-th ends with "4i+q" (four digits) "-q".
    const size_t group2 = 150 + 190;  // where the OverwrittenRisk group starts
    const size_t group3 = group2 + 230;
    const RecoverableFile& last_excellent = final_list[149];  // "...\\0596-0"
    struct Case {
        const char* what;
        size_t at;        // the candidate changed
        RecoverableFile replacement;
    };
    const Case cases[] = {
        {"noise late in a group", group2 + 140,
         file("noise", "\\Users\\bob\\Documents\\" + std::string("0561-2") + "\\~WRL0001.tmp", OR)},
        // Between "0595-3" and "0603-3": in order, a key repeated across groups.
        {"a key of the first group repeated late in the last", group3 + 149,
         file("again", last_excellent.path, UN, last_excellent.size, last_excellent.modified_ms)},
        {"a group out of order after its first block", group2 + 100, file("late", "\\Users\\bob\\Documents\\0000", OR)},
    };
    for (const Case& c : cases) {
        list = final_list;
        list[c.at] = c.replacement;
        const std::vector<RecoverableFile> before = list;
        EXPECT_TRUE(finalize_results(list)) << c.what;
        EXPECT_NE(list, before) << c.what;
        EXPECT_FALSE(finalize_results(list)) << c.what;
    }
}

// Random lists with few distinct paths, sizes and times, so keys repeat often and
// runs of one path grow past the pairwise limit.
TEST(FinalOrder, RandomListsMeetTheOrderInvariants) {
    std::mt19937_64 rng(20261212);
    for (int round = 0; round < 300; ++round) {
        const size_t n = rng() % (round < 250 ? 60 : 600);
        const uint64_t paths = 1 + rng() % 12;
        std::vector<RecoverableFile> list;
        for (size_t i = 0; i < n; ++i) {
            std::optional<int64_t> modified;
            if (rng() % 4) modified = int64_t(rng() % 3);
            list.push_back(file(std::to_string(i), "\\d\\" + std::string(1, char('A' + rng() % paths)) +
                                                       (rng() % 2 ? "x" : "X"),
                                RecoveryQuality(rng() % 4), rng() % 3, modified));
        }
        // The reference: best quality of each key, then the lowest incoming index.
        std::map<Key, std::pair<RecoveryQuality, size_t>> best;
        for (size_t i = 0; i < list.size(); ++i) {
            auto [it, fresh] = best.try_emplace(key_of(list[i]), list[i].quality, i);
            if (!fresh && list[i].quality < it->second.first) it->second = {list[i].quality, i};
        }
        const std::vector<RecoverableFile> before = list;
        const bool changed = finalize_results(list);
        EXPECT_EQ(changed, ids(list) != ids(before)) << round;
        ASSERT_EQ(list.size(), best.size()) << round;
        for (size_t i = 0; i < list.size(); ++i) {
            const auto& [quality, index] = best.at(key_of(list[i]));
            EXPECT_EQ(list[i].id, std::to_string(index)) << round;
            EXPECT_EQ(list[i].quality, quality);
            if (i > 0) {
                const auto previous = std::make_pair(list[i - 1].quality, list[i - 1].path);
                const auto current = std::make_pair(list[i].quality, list[i].path);
                EXPECT_LE(previous, current) << round;
                if (previous == current) {  // equal order keys keep the incoming order
                    EXPECT_LT(std::stoul(list[i - 1].id), std::stoul(list[i].id)) << round;
                }
            }
        }
        EXPECT_FALSE(finalize_results(list)) << round;
    }
}

// The places of the finalised list, read from two lists joined, name exactly the
// candidates finalize_results keeps of a copy, in its order: noise dropped, long runs
// of one path (the sorted de-duplication), lists already final, either part empty.
namespace {

// A list of up to 60 (from round 250 on, 600) candidates over a few paths, with
// repeated keys, every seventh a temporary file the noise filter drops, and every
// tenth list final already.
std::vector<RecoverableFile> random_list(std::mt19937_64& rng, int round) {
    const size_t n = rng() % (round < 250 ? 60 : 600);
    const uint64_t paths = 1 + rng() % 12;
    std::vector<RecoverableFile> list;
    for (size_t i = 0; i < n; ++i) {
        std::optional<int64_t> modified;
        if (rng() % 4) modified = int64_t(rng() % 3);
        const std::string leaf = rng() % 7 == 0 ? "~WRL0001.tmp" : std::string(1, char('A' + rng() % paths));
        list.push_back(file(std::to_string(i), "\\d\\" + leaf, RecoveryQuality(rng() % 4), rng() % 3, modified));
    }
    if (round % 10 == 0) finalize_results(list);
    return list;
}

}  // namespace

TEST(FinalOrder, FinalizedPlacesNameTheFinalizedCopyOfTwoJoinedLists) {
    std::mt19937_64 rng(20261213);
    for (int round = 0; round < 300; ++round) {
        const std::vector<RecoverableFile> list = random_list(rng, round);
        const size_t split = list.empty() ? 0 : rng() % (list.size() + 1);
        std::vector<RecoverableFile> expected = list;
        finalize_results(expected);
        const std::span<const RecoverableFile> all(list);
        const std::vector<size_t> places = finalized_places(all.first(split), all.subspan(split));
        std::vector<RecoverableFile> got;
        for (size_t place : places) got.push_back(list.at(place));
        EXPECT_EQ(got, expected) << round;
    }
    // The noise filter really is applied.
    const std::vector<RecoverableFile> noisy = {file("a", "\\d\\~WRL0001.tmp", EX), file("b", "\\d\\b", EX)};
    std::vector<RecoverableFile> filtered = noisy;
    finalize_results(filtered);
    ASSERT_EQ(ids(filtered), std::vector<std::string>{"b"});
    EXPECT_EQ(finalized_places(noisy, {}), std::vector<size_t>{1});
}

// A list turned into its final form through the places a publication took of it is
// the list finalize_results makes; places that cannot be this list's (a place past its
// end, one named twice) give that same list too, never a read out of bounds.
TEST(FinalOrder, AppliedPlacesGiveTheFinalizedList) {
    std::mt19937_64 rng(20261214);
    for (int round = 0; round < 300; ++round) {
        const std::vector<RecoverableFile> list = random_list(rng, round);
        std::vector<RecoverableFile> expected = list;
        finalize_results(expected);
        std::vector<RecoverableFile> applied = list;
        apply_finalized_places(applied, finalized_places(list, {}));
        EXPECT_EQ(applied, expected) << round;
    }
    const std::vector<RecoverableFile> list = {file("a", "\\d\\b", EX), file("b", "\\d\\a", EX),
                                               file("c", "\\d\\~WRL0001.tmp", EX)};
    const std::vector<std::vector<size_t>> wrong = {{1, 3}, {1, 1}};
    for (const auto& places : wrong) {
        std::vector<RecoverableFile> applied = list;
        apply_finalized_places(applied, places);
        EXPECT_EQ(ids(applied), (std::vector<std::string>{"b", "a"}));
    }
}

// Read from any number of joined parts (empty ones among them), the places are
// those of the same list given whole: a place counts across the parts.
TEST(FinalOrder, FinalizedPlacesReadManyPartsAsOneList) {
    std::mt19937_64 rng(20261214);
    for (int round = 0; round < 200; ++round) {
        const size_t n = rng() % 80;
        std::vector<RecoverableFile> list;
        for (size_t i = 0; i < n; ++i) {
            const std::string leaf = rng() % 7 == 0 ? "~WRL0001.tmp" : std::string(1, char('A' + rng() % 6));
            list.push_back(file(std::to_string(i), "\\d\\" + leaf, RecoveryQuality(rng() % 4), rng() % 3));
        }
        const std::span<const RecoverableFile> all(list);
        std::vector<size_t> cuts = {0, n};
        for (size_t c = rng() % 6; c > 0; --c) cuts.push_back(n == 0 ? 0 : rng() % (n + 1));
        std::sort(cuts.begin(), cuts.end());
        std::vector<std::span<const RecoverableFile>> parts;
        for (size_t c = 0; c + 1 < cuts.size(); ++c) parts.push_back(all.subspan(cuts[c], cuts[c + 1] - cuts[c]));
        EXPECT_EQ(finalized_places(parts), finalized_places(all, {})) << round;
    }
}

// Index candidates that an earlier candidate of their key outranks (or equals) go
// early; any other stays, in order.
TEST(FinalOrder, SettledIndexDuplicatesGoEarlyAndOnlyThose) {
    const auto index = [](RecoverableFile f) {
        f.source = DiscoverySource::NtfsIndex;
        return f;
    };
    struct Case {
        const char* name;
        std::vector<RecoverableFile> in;
        std::vector<std::string> out;
    };
    const Case cases[] = {
        {"record first, same quality", {file("m", "\\x", EX), index(file("i", "\\x", EX))}, {"m"}},
        {"record better", {file("m", "\\x", PA), index(file("i", "\\x", UN))}, {"m"}},
        {"record worse: the index one may win", {file("m", "\\x", UN), index(file("i", "\\x", EX))}, {"m", "i"}},
        {"index one first", {index(file("i", "\\x", EX)), file("m", "\\x", EX)}, {"i", "m"}},
        {"other size", {file("m", "\\x", EX, 10), index(file("i", "\\x", EX, 11))}, {"m", "i"}},
        {"other time", {file("m", "\\x", EX, 10, 1), index(file("i", "\\x", EX, 10, 2))}, {"m", "i"}},
        {"time absent on one", {file("m", "\\x", EX, 10, std::nullopt), index(file("i", "\\x", EX))}, {"m", "i"}},
        {"time absent on both",
         {file("m", "\\x", EX, 10, std::nullopt), index(file("i", "\\x", EX, 10, std::nullopt))}, {"m"}},
        {"path case differs", {file("m", "\\X", EX), index(file("i", "\\x", EX))}, {"m", "i"}},
        {"only index ones go", {file("a", "\\x", EX), file("b", "\\x", EX)}, {"a", "b"}},
        {"an earlier index one counts", {index(file("i", "\\x", PA)), index(file("j", "\\x", OR))}, {"i"}},
        {"best so far decides",
         {file("u", "\\x", UN), file("e", "\\x", EX), index(file("i", "\\x", PA)), file("z", "\\z", EX)},
         {"u", "e", "z"}},
    };
    for (const Case& c : cases) {
        std::vector<RecoverableFile> list = c.in;
        EXPECT_EQ(drop_settled_index_duplicates(list), c.in.size() - c.out.size()) << c.name;
        EXPECT_EQ(ids(list), c.out) << c.name;
    }
}

// Whatever is appended later, the final list is the one the whole list would give:
// random kept lists with many repeated keys and both sources.
TEST(FinalOrder, SettledIndexDuplicatesNeverChangeTheFinalList) {
    std::mt19937_64 rng(20261215);
    size_t went = 0;
    for (int round = 0; round < 400; ++round) {
        const auto random_files = [&](size_t n, size_t first_id) {
            std::vector<RecoverableFile> list;
            for (size_t i = 0; i < n; ++i) {
                std::optional<int64_t> modified;
                if (rng() % 4) modified = int64_t(rng() % 2);
                RecoverableFile f = file(std::to_string(first_id + i), "\\d\\" + std::string(1, char('A' + rng() % 5)),
                                         RecoveryQuality(rng() % 4), rng() % 2, modified);
                if (rng() % 2) f.source = DiscoverySource::NtfsIndex;
                list.push_back(std::move(f));
            }
            return list;
        };
        std::vector<RecoverableFile> step = random_files(rng() % 40, 0);
        const std::vector<RecoverableFile> later = random_files(rng() % 20, 1000);
        std::vector<RecoverableFile> whole = step;
        whole.insert(whole.end(), later.begin(), later.end());
        went += drop_settled_index_duplicates(step);
        step.insert(step.end(), later.begin(), later.end());
        finalize_results(whole);
        finalize_results(step);
        EXPECT_EQ(step, whole) << round;
    }
    EXPECT_GT(went, 400u);  // the lists do hold settled duplicates
}

// A long list is settled in groups of keys on threads: the same candidates go, in
// the same order, for any split and when threads are refused or fail.
TEST(FinalOrder, SettledIndexDuplicatesDoNotDependOnTheSplit) {
    std::mt19937_64 rng(20261213);
    std::vector<RecoverableFile> list;
    for (size_t i = 0; i < 600; ++i) {
        std::optional<int64_t> modified;
        if (rng() % 4) modified = int64_t(rng() % 2);
        RecoverableFile f = file(std::to_string(i), "\\d\\" + std::string(1, char('A' + rng() % 40)),
                                 RecoveryQuality(rng() % 4), rng() % 2, modified);
        if (rng() % 2) f.source = DiscoverySource::NtfsIndex;
        list.push_back(std::move(f));
    }
    std::vector<RecoverableFile> alone = list;
    size_t went = 0;
    {
        test::ScopedSplitCase split(test::SplitCase{1, {}, {}});
        went = drop_settled_index_duplicates(alone);
    }
    ASSERT_GT(went, 100u);
    for (const test::SplitCase& c : test::split_cases()) {
        test::ScopedSplitCase split(c);
        std::vector<RecoverableFile> split_list = list;
        EXPECT_EQ(drop_settled_index_duplicates(split_list), went) << c.name();
        EXPECT_EQ(split_list, alone) << c.name();
    }
}

// A long list is sorted in parts on threads and merged: the final places are the
// one-thread ones for any split, and they stand in plain byte order of the paths,
// ties in list order, also for paths that differ only past their first bytes, hold
// zero bytes or bytes above 0x7F, or are prefixes of each other.
TEST(FinalOrder, PlacesSortedInPartsAreTheOneThreadPlaces) {
    std::mt19937_64 rng(20261213);
    const std::string letters("ab\0\xFF/", 5);
    std::vector<RecoverableFile> list;
    for (size_t i = 0; i < 900; ++i) {
        std::string path = "\\\\f";  // short: the random bytes start inside the first eight
        for (size_t n = rng() % 12; n > 0; --n) path += letters[rng() % letters.size()];
        RecoverableFile f = file(std::to_string(i), path, RecoveryQuality(rng() % 4), rng() % 3, int64_t(rng() % 2));
        list.push_back(std::move(f));
    }
    const std::span<const RecoverableFile> parts[] = {list};
    std::vector<size_t> alone;
    {
        test::ScopedSplitCase split(test::SplitCase{1, {}, {}});
        alone = finalized_places(parts);
    }
    ASSERT_GT(alone.size(), 300u);
    for (size_t k = 1; k < alone.size(); ++k) {
        const RecoverableFile& a = list[alone[k - 1]];
        const RecoverableFile& b = list[alone[k]];
        const auto order = [](const RecoverableFile& f) { return std::pair(f.quality, std::string_view(f.path)); };
        ASSERT_TRUE(order(a) < order(b) || (order(a) == order(b) && alone[k - 1] < alone[k])) << k;
    }
    for (const test::SplitCase& c : test::split_cases()) {
        test::ScopedSplitCase split(c);
        EXPECT_EQ(finalized_places(parts), alone) << c.name();
    }
}
