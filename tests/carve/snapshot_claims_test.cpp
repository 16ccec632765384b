#include <gtest/gtest.h>

#include "carve/carved_candidates.h"
#include "carve/signature_table.h"
#include "carve/snapshot_claims.h"

namespace vtr {
namespace {

const SignatureRule& row(std::string_view extension) {
    for (const SignatureRule& r : signature_table())
        if (r.extension == extension) return r;
    throw std::runtime_error("no row");
}

RecoverableFile raw(uint64_t offset, uint64_t size, DiscoverySource source = DiscoverySource::Signature) {
    RecoverableFile f;
    f.id = "c" + std::to_string(offset) + "-" + std::to_string(size);
    f.size = size;
    f.source = source;
    f.raw_offset = offset;
    f.raw_length = size;
    return f;
}

RecoverableFile runs(std::vector<std::pair<uint64_t, uint64_t>> pieces) {
    RecoverableFile f;
    f.source = DiscoverySource::FatDirectory;
    for (const auto& [offset, length] : pieces) {
        f.data_runs.push_back(DataRun{0, offset / 512, (length + 511) / 512, offset, length});
        f.size += length;
    }
    return f;
}

// What the carving's own record says: a found length is a whole file, a length cut
// where allocated clusters follow or the row's default length is a guess; no other
// source guesses a length.
TEST(SnapshotClaims, GuessesAreWhatTheCarvedRecordSays) {
    const SignatureRule& jpg = row("jpg");
    const SignatureRule& pdf = row("pdf");
    struct Case {
        const char* name;
        RecoverableFile file;
        bool guess;
    };
    RecoverableFile fragment = make_carved_candidate(jpg, 4096, CarvedSize{300000, false, false});
    fragment.id += "-frag";
    fragment.raw_offset.reset();
    fragment.raw_length.reset();
    fragment.notes = {"Two-segment fragment carving, skipping the allocated range in between"};
    RecoverableFile default_elsewhere = raw(0, pdf.max_size, DiscoverySource::FatDirectory);
    default_elsewhere.extension = "pdf";
    const Case cases[] = {
        {"found length", make_carved_candidate(jpg, 4096, CarvedSize{300000, false, false}), false},
        {"cut where allocated clusters follow", make_carved_candidate(jpg, 4096, CarvedSize{155648, true, false}), true},
        {"the row's default length", make_carved_candidate(pdf, 0, CarvedSize{pdf.max_size, false, false}), true},
        {"one byte short of it", make_carved_candidate(pdf, 0, CarvedSize{pdf.max_size - 1, false, false}), false},
        {"the default length cut to a shorter free run",
         make_carved_candidate(pdf, 0, CarvedSize{pdf.max_size - 1, false, false, true}), true},
        {"two fragments", fragment, false},
        {"a directory entry of that size", default_elsewhere, false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_length_guess(c.file), c.guess) << c.name;
}

// Of the candidates that are not guesses, one inside another is a piece: of twins the
// first is the whole file, and a candidate only sharing some bytes, or lying inside a
// guess alone, is a whole file. A carved candidate ending where a longer carved one
// around it ends is a guess: its length was not its own.
TEST(SnapshotClaims, PiecesLieInsideALargerCandidate) {
    const SignatureRule& php = row("php");
    RecoverableFile guess = make_carved_candidate(php, 1 << 20, CarvedSize{php.max_size, false, false});
    const std::vector<RecoverableFile> files = {
        raw(10000, 5000),                             // 0 inside 1
        raw(0, 100000),                               // 1 the first of twins: whole
        raw(0, 100000),                               // 2 twin of 1, ending where it ends: a guess
        raw(90000, 20000),                            // 3 shares 10,000 bytes with 1: whole
        runs({{20000, 1000}, {95000, 1000}}),         // 4 each run inside 1 or 3: a piece
        runs({{20000, 1000}, {200000, 1000}}),        // 5 one run outside: whole
        guess,                                        // 6 a guess
        raw((1 << 20) + 4096, 3000),                  // 7 inside the guess alone: whole
        raw(0, 0),                                    // 8 reads nothing: whole
        raw(50000, 50000),                            // 9 inside 1, ending where it ends: a guess
        runs({{500000, 1000}}),                       // 10 an entry
        raw(500500, 500),                             // 11 inside 10, ending where it ends: a piece
    };
    std::vector<size_t> eligible = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    const std::vector<SnapshotClaim> claims = snapshot_claims(files, eligible);
    using enum SnapshotClaim;
    const std::vector<SnapshotClaim> expected = {Piece, WholeFile, Guess,     WholeFile, Piece,     WholeFile,
                                                 Guess, WholeFile, WholeFile, Guess,     WholeFile, Piece};
    EXPECT_EQ(claims, expected);
    // Only the eligible ones are judged: without the twins, 0 is a whole file.
    eligible = {0, 3};
    EXPECT_EQ(snapshot_claims(files, eligible), (std::vector<SnapshotClaim>{WholeFile, WholeFile}));
}

// Raw extents alone are judged by one walk in start order, a list with runs by the
// general one: both give every extent the same claim.
TEST(SnapshotClaims, ExtentsAloneAndBesideRunsAreJudgedAlike) {
    std::vector<RecoverableFile> files;
    uint64_t x = 12345;
    const auto next = [&x](uint64_t bound) {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        return (x >> 33) % bound;
    };
    for (size_t i = 0; i < 3000; ++i) {
        // Few distinct starts and lengths, so holders, twins and shared ends abound.
        RecoverableFile f = raw(next(64) * 512, (1 + next(48)) * 256, i % 3 == 0 ? DiscoverySource::FatDirectory
                                                                                : DiscoverySource::Signature);
        files.push_back(f);
    }
    std::vector<size_t> eligible(files.size());
    for (size_t i = 0; i < eligible.size(); ++i) eligible[i] = i;
    const std::vector<SnapshotClaim> alone = snapshot_claims(files, eligible);
    files.push_back(runs({{1 << 30, 4096}, {(1 << 30) + 65536, 4096}}));  // far from them all
    eligible.push_back(files.size() - 1);
    std::vector<SnapshotClaim> beside = snapshot_claims(files, eligible);
    EXPECT_EQ(beside.back(), SnapshotClaim::WholeFile);
    beside.pop_back();
    EXPECT_EQ(alone, beside);
    const auto pieces = std::count(alone.begin(), alone.end(), SnapshotClaim::Piece);
    const auto guesses = std::count(alone.begin(), alone.end(), SnapshotClaim::Guess);
    EXPECT_GT(pieces, 100);
    EXPECT_GT(guesses, 100);
    EXPECT_GT(std::count(alone.begin(), alone.end(), SnapshotClaim::WholeFile), 10);
}

}  // namespace
}  // namespace vtr
