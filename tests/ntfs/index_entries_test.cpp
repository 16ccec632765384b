#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "ntfs/index_entries.h"
#include "support/ntfs_generators.h"

using namespace vtr;
using gen::FileNameSpec;

namespace {

constexpr uint64_t DIR = 64;

FileNameSpec key(std::string name, uint64_t parent = DIR) { return gen::file_name_spec(std::move(name), parent); }

gen::Bytes concat(const std::vector<gen::Bytes>& parts) {
    gen::Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// An $INDEX_ROOT value: 16-byte root header, node header, live entries, then slack.
gen::Bytes root_value(const gen::Bytes& live, const gen::Bytes& slack) {
    gen::Bytes v(32, 0);
    gen::put32(v, 0, 0x30);
    gen::put32(v, 8, 4096);
    gen::put32(v, 16, 16);                          // first entry, from the node header
    gen::put32(v, 20, 16 + live.size());            // bytes in use
    gen::put32(v, 24, 16 + live.size() + slack.size());
    v.insert(v.end(), live.begin(), live.end());
    v.insert(v.end(), slack.begin(), slack.end());
    return v;
}

// A 4096-byte INDX block with fixups applied as on disk; `slack` is placed at
// `slack_offset` (from the block start) behind the live entries.
gen::Bytes indx_block(const gen::Bytes& live, const gen::Bytes& slack, size_t slack_offset) {
    gen::Bytes b(4096, 0);
    std::memcpy(b.data(), "INDX", 4);
    gen::put32(b, 24, 0x28);                        // entries start at 64
    gen::put32(b, 28, 0x28 + live.size());
    gen::put32(b, 32, 4096 - 24);
    gen::put_bytes(b, 64, live);
    if (!slack.empty()) gen::put_bytes(b, slack_offset, slack);
    gen::protect_with_update_sequence(b, 40, 0x0007);
    return b;
}

std::vector<std::string> names_of(const std::vector<IndexEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

}  // namespace

TEST(IndexEntries, ReadsLiveRootEntriesAndSkipsTheEndEntry) {
    FileNameSpec a = key("alpha.txt");
    a.real_size = 1234;
    a.allocated_size = 4096;
    a.created = gen::filetime_from_unix_ms(1'600'000'000'000);
    const gen::Bytes live =
        concat({gen::make_index_entry(70, a, 3), gen::make_index_entry(71, key("beta.doc")), gen::make_index_end_entry()});
    const gen::Bytes value = root_value(live, {});
    const auto entries = parse_index_root_entries(ByteView(value), DIR, true);
    ASSERT_EQ(names_of(entries), (std::vector<std::string>{"alpha.txt", "beta.doc"}));
    EXPECT_EQ(entries[0].file_reference, 70u);   // the sequence bits are dropped
    EXPECT_EQ(entries[0].parent_reference, DIR);
    EXPECT_EQ(entries[0].real_size, 1234u);
    EXPECT_EQ(entries[0].allocated_size, 4096u);
    EXPECT_EQ(entries[0].created_ms, 1'600'000'000'000);
    EXPECT_FALSE(entries[0].from_slack);
    // The directory index pass asks for slack only.
    EXPECT_TRUE(parse_index_root_entries(ByteView(value), DIR, false).empty());
    EXPECT_TRUE(parse_index_root_entries(ByteView(value.data(), 31), DIR, true).empty());
    EXPECT_TRUE(parse_index_root_entries(ByteView(gen::Bytes(32, 0)), DIR, true).empty());
}

TEST(IndexEntries, DamagedLiveEntryCostsOnlyItself) {
    gen::Bytes bad = gen::make_index_entry(72, key("broken.txt"));
    gen::put16(bad, 8, 15);   // entry length below 16
    const gen::Bytes live = concat({bad, gen::make_index_entry(73, key("after.txt")), gen::make_index_end_entry()});
    EXPECT_EQ(names_of(parse_index_root_entries(ByteView(root_value(live, {})), DIR, true)),
              std::vector<std::string>{"after.txt"});
}

// Entries that no reader accepts although they are sound are stepped over whole:
// the $MFT's own entry in the root, which names record 0, and the "." entry that
// ntfs-3g puts in a folder's index, naming the folder itself. Resynchronising
// inside one in 8-byte steps read its key as entry headers: the key's parent
// reference stood where a file reference would, and a time read as a length that
// jumped past the real entries after it, which were then missing from the folder.
TEST(IndexEntries, SoundEntriesNoReaderAcceptsAreSteppedOverWhole) {
    FileNameSpec mft = key("0123456A89abcdefghij");     // 'A' is read as 65 name units
    mft.created = 0x0000'0000'00C4'0200ULL;             // as a header: length 512, key 196
    // The times of a root's "." entry on an image ntfs-3g wrote, with which the
    // resynchronised walk took the bytes of its modified time for an entry.
    FileNameSpec self = key(".", DIR);
    self.parent_sequence = DIR;
    self.created = 0x01DD'8B9C'FEFA'EF00ULL;
    self.modified = self.changed = 0x01DD'8B9D'00C3'2449ULL;
    self.accessed = 0x01DD'8B9C'FEFA'EF00ULL;
    self.allocated_size = self.real_size = 0;
    self.flags = 0x1000'0026;
    self.name_space = 3;
    struct Case { const char* what; gen::Bytes entry; };
    const Case cases[] = {
        {"record 0", gen::make_index_entry(0, mft)},
        {"the folder's own \".\"", gen::make_index_entry(DIR, self, static_cast<uint16_t>(DIR))},
    };
    for (const auto& c : cases) {
        const gen::Bytes live = concat({c.entry, gen::make_index_entry(73, key("after.txt")),
                                        gen::make_index_entry(74, key("last.txt")), gen::make_index_end_entry()});
        EXPECT_EQ(names_of(parse_index_root_entries(ByteView(root_value(live, {})), DIR, true)),
                  (std::vector<std::string>{"after.txt", "last.txt"}))
            << c.what;
        gen::Bytes block = indx_block(live, {}, 0);
        EXPECT_EQ(names_of(parse_indx_block(block, DIR, true)),
                  (std::vector<std::string>{"after.txt", "last.txt"}))
            << c.what;
    }
}

TEST(IndexEntries, EntryAndKeyLimits) {
    struct Case { const char* what; std::function<void(gen::Bytes&)> shape; bool accepted; };
    const Case cases[] = {
        {"plain entry", [](gen::Bytes&) {}, true},
        {"length 16384", [](gen::Bytes& e) { gen::put16(e, 8, 16384); }, true},
        {"length 16385", [](gen::Bytes& e) { gen::put16(e, 8, 16385); }, false},
        {"length 15", [](gen::Bytes& e) { gen::put16(e, 8, 15); }, false},
        {"key of 65 bytes", [](gen::Bytes& e) { gen::put16(e, 10, 65); }, false},
        {"name length 0", [](gen::Bytes& e) { e[16 + 64] = 0; }, false},
        {"last-entry flag", [](gen::Bytes& e) { gen::put32(e, 12, 2); }, false},
        {"record number 0, sequence set", [](gen::Bytes& e) { gen::put64(e, 0, 0x0003000000000000ULL); }, false},
        {"key runs past the limit", [](gen::Bytes& e) { gen::put16(e, 10, 200); }, false},
    };
    for (const auto& c : cases) {
        gen::Bytes e = gen::make_index_entry(80, key("k.txt"));
        c.shape(e);
        const auto r = parse_index_entry_at(ByteView(e), 0, e.size());
        EXPECT_EQ(r.has_value(), c.accepted) << c.what;
    }
    // A one-unit name needs a key of at least 68 bytes.
    gen::Bytes k = gen::make_file_name(key("x"));
    EXPECT_TRUE(decode_index_entry_key(1, ByteView(k.data(), 68), false).has_value());
    EXPECT_FALSE(decode_index_entry_key(1, ByteView(k.data(), 67), false).has_value());
    EXPECT_FALSE(decode_index_entry_key(1, ByteView(gen::make_file_name(key("."))), false).has_value());
    gen::Bytes lone = gen::make_file_name(key("x"));
    gen::put16(lone, 66, 0xD800);   // an unpaired surrogate
    const auto decoded = decode_index_entry_key(1, ByteView(lone), false);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->name, "\xEF\xBF\xBD");
}

TEST(IndexEntries, CarvesDeletedEntriesFromIndxSlack) {
    const gen::Bytes live = concat({gen::make_index_entry(90, key("live.txt")), gen::make_index_end_entry()});
    FileNameSpec posix = key("Gone.TXT");
    posix.name_space = 3;
    FileNameSpec bad_namespace = key("ns4.txt");
    bad_namespace.name_space = 4;
    const gen::Bytes slack = concat({
        gen::make_index_entry(91, key("gone.txt")),
        gen::make_index_entry(91, posix),                  // same file, name differs in case only
        gen::make_index_entry(92, key("elsewhere.txt", 65)),   // another directory's entry
        gen::make_index_entry(0, key("zero.txt")),
        gen::make_index_entry(DIR, key("self.txt")),
        gen::make_index_entry(93, bad_namespace),
        gen::make_index_entry(94, key("bad\x01name")),
        gen::make_index_entry(95, key("second.pdf")),
    });
    gen::Bytes block = indx_block(live, slack, 1024);
    const auto entries = parse_indx_block(std::span<uint8_t>(block), DIR, true);
    ASSERT_EQ(names_of(entries), (std::vector<std::string>{"live.txt", "gone.txt", "second.pdf"}));
    EXPECT_FALSE(entries[0].from_slack);
    EXPECT_TRUE(entries[1].from_slack);
    EXPECT_EQ(entries[1].file_reference, 91u);
    EXPECT_EQ(entries[2].file_reference, 95u);
    // The fixups were applied in place: the sector tails hold the original bytes.
    EXPECT_EQ(block[510], 0);
}

TEST(IndexEntries, TornBlockIsStillReadButForeignBytesAreNot) {
    const gen::Bytes live = concat({gen::make_index_entry(90, key("live.txt")), gen::make_index_end_entry()});
    gen::Bytes block = indx_block(live, gen::make_index_entry(91, key("gone.txt")), 2048);
    gen::put16(block, 4096 - 2, 0x1234);   // the last sector is torn
    EXPECT_EQ(names_of(parse_indx_block(std::span<uint8_t>(block), DIR, false)), std::vector<std::string>{"gone.txt"});

    gen::Bytes other = indx_block(live, {}, 0);
    std::memcpy(other.data(), "INDY", 4);
    EXPECT_TRUE(parse_indx_block(std::span<uint8_t>(other), DIR, true).empty());
    gen::Bytes tiny(39, 0);
    std::memcpy(tiny.data(), "INDX", 4);
    EXPECT_TRUE(parse_indx_block(std::span<uint8_t>(tiny), DIR, true).empty());
}

TEST(IndexEntries, NodeSlackStartsAtTheLargerOfFirstEntryAndBytesInUse) {
    // Bytes in use below the first-entry offset: no live area, slack from the first entry.
    gen::Bytes value = root_value(gen::make_index_entry(96, key("kept.txt")), {});
    gen::put32(value, 20, 8);
    EXPECT_EQ(names_of(parse_index_root_entries(ByteView(value), DIR, true)), std::vector<std::string>{"kept.txt"});
    EXPECT_TRUE(parse_index_root_entries(ByteView(value), DIR, true)[0].from_slack);
    EXPECT_TRUE(carve_index_node_slack(ByteView(value.data(), 81), DIR, 0).empty());
}

TEST(IndexEntries, StandaloneFileNameTests) {
    struct Case { const char* what; std::function<void(FileNameSpec&)> shape; bool accepted; };
    const Case cases[] = {
        {"plain", [](FileNameSpec&) {}, true},
        {"namespace 3", [](FileNameSpec& s) { s.name_space = 3; }, true},
        {"namespace 4", [](FileNameSpec& s) { s.name_space = 4; }, false},
        {"allocated below real", [](FileNameSpec& s) { s.allocated_size = 10; s.real_size = 11; }, false},
        {"parent record 0", [](FileNameSpec& s) { s.parent_reference = 0; }, false},
        {"control character", [](FileNameSpec& s) { s.name = "a\x1f" "b"; }, false},
    };
    for (const auto& c : cases) {
        FileNameSpec s = key("name.bin", 77);
        c.shape(s);
        gen::Bytes buf(6, 0xAA);   // the structure sits at an arbitrary offset
        const gen::Bytes f = gen::make_file_name(s);
        buf.insert(buf.end(), f.begin(), f.end());
        const auto r = parse_file_name_at(ByteView(buf), 6);
        EXPECT_EQ(r.has_value(), c.accepted) << c.what;
        if (r) {
            EXPECT_EQ(r->parent_reference, 77u);
            EXPECT_EQ(r->flags, 0x20u);
        }
        EXPECT_FALSE(parse_file_name_at(ByteView(buf.data(), buf.size() - 1), 6).has_value()) << c.what;
    }
}

// Keys are (member, name folded in ASCII only): the first of a key is kept however
// the list grows; another member or a non-ASCII case difference is a new key.
TEST(IndexEntries, SeenEntriesKeepTheFirstOfEachKey) {
    const std::vector<std::pair<uint64_t, std::string>> input = {
        {40, "Report.DOCX"}, {40, "report.docx"}, {41, "report.docx"}, {40, "\xC3\x89t\xC3\xA9.txt"},
        {40, "\xC3\xA9t\xC3\xA9.txt"}, {40, "a-name-longer-than-sso-buffers.txt"},
        {40, "A-NAME-LONGER-THAN-SSO-BUFFERS.TXT"}};
    std::vector<IndexEntry> list;
    SeenIndexEntries seen(list);
    std::vector<bool> kept;
    for (const auto& [reference, name] : input) {
        IndexEntry e;
        e.file_reference = reference;
        e.name = name;
        list.push_back(e);   // the list reallocates as it grows
        kept.push_back(seen.insert(list.size() - 1));
        if (!kept.back()) list.pop_back();
    }
    EXPECT_EQ(kept, (std::vector<bool>{true, false, true, true, true, true, false}));
    EXPECT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0].name, "Report.DOCX");
}

// A directory's worth of keys, each met again later in another case and under the
// same member: the set grows many times over and still knows every key it took.
TEST(IndexEntries, SeenEntriesKnowEveryKeyOfALongList) {
    std::vector<IndexEntry> list;
    SeenIndexEntries seen(list);
    const auto entry = [](uint64_t reference, std::string name) {
        IndexEntry e;
        e.file_reference = reference;
        e.name = std::move(name);
        return e;
    };
    size_t taken = 0;
    for (int round = 0; round < 2; ++round) {
        for (uint64_t i = 0; i < 5000; ++i) {
            // Two members share each name; the second round repeats both in capitals.
            const std::string name = (round == 0 ? "file" : "FILE") + std::to_string(i / 2) + ".txt";
            list.push_back(entry(100 + i % 2, name));
            const bool first = seen.insert(list.size() - 1);
            EXPECT_EQ(first, round == 0) << round << " " << i;
            if (first) ++taken;
            else list.pop_back();
        }
    }
    EXPECT_EQ(taken, 5000u);
    EXPECT_EQ(list.size(), 5000u);
}
