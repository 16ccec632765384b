#pragma once
// Checks that judge a candidate by a sample of its content and by its extension.
// A deleted file's name outlives its data: the clusters may have been cleared or
// handed to another file. A failed check lowers `quality` and adds a note; nothing
// is ever removed and no check raises a quality.
//
// The content sampler (it reads the sample and sniffs its kind) calls
// `judge_content_sample` once per sample; the snapshot cache marks a copy it found
// cleared with `mark_degenerate_sample`.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/candidate.h"
#include "util/byte_view.h"

namespace vtr {

// Appends `text` unless a byte-equal note is already in the list; true when it was
// appended. Every note of the refinement's checks goes through here.
bool push_unique_note(std::vector<std::string>& notes, std::string text);

// Drops every leading '.' and lower-cases A-Z: "..JPG" gives "jpg", "..." gives "".
std::string normalize_extension(std::string_view extension);

// The kind an extension promises (normalised first); nothing for an unknown one and
// for any longer than 4 bytes after normalisation.
std::optional<ContentKind> content_kind_from_extension(std::string_view extension);

// Whether a normalised extension has a signature its sample must start with.
bool has_signature_check(std::string_view normalized_extension);

// Size above 0 and some place the data can be read from: resident data, a raw
// extent, or a located run with bytes.
bool has_recoverable_data(const RecoverableFile& file);

// All 0x00, all 0xFF, or at least 1,024 bytes of one value; false when empty.
bool is_degenerate_sample(ByteView sample);

// The note a cleared-looking sample earns (the three degenerate cases, then a
// sample of at least 4,096 bytes that is 95 % zero or more); nothing otherwise.
std::optional<std::string> describe_degenerate_sample(ByteView sample);

// Compares the sample with the signature the extension promises; on a mismatch the
// quality drops to OverwrittenRisk (an Unsupported one stays) and a note naming the
// extension and `sniffed` ("unknown content" when nothing was sniffed) is added.
void check_sample_matches_extension(RecoverableFile& file, std::string_view normalized_extension,
                                    ByteView sample, std::optional<ContentKind> sniffed);

// Takes a candidate out of recovery from its data on the volume: quality
// Unsupported, the reason and a note saying so (each added once).
void mark_degenerate_sample(RecoverableFile& file, std::string reason);

// Every check of one sample, in order: `sample` is the candidate's first bytes as
// preview reads them, `sniffed` the kind those bytes show (or nothing).
// - A cleared-looking sample: when it covers the whole file (size <= sample length)
//   the candidate is marked degenerate; a larger file only drops to OverwrittenRisk
//   with the note, because a cleared head (an ISO's 32 KiB of zeros, a flash dump's
//   0xFF padding) says nothing about the rest. A mostly-zero sample drops it to
//   OverwrittenRisk with its note.
// - `content_kind` takes `sniffed` when it is still absent.
// - A sample that is not degenerate is compared with the extension's signature.
void judge_content_sample(RecoverableFile& file, ByteView sample, std::optional<ContentKind> sniffed);

}  // namespace vtr
