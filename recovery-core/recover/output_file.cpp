/*
 * Puts bytes into a recovered output from caller memory, volume extents, files on disk or runs of
 * zeros. Each path writes to the file first and only then passes the same bytes to the hashing
 * worker and the statistics, so a chunk whose write fails is not counted. Chunks read from a
 * volume or a file go through the two alternating scratch buffers, which lets one be filled and
 * written while the other is hashed. The digest can therefore lag behind the file and has to be
 * settled before it is read.
 */
#include "recover/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "recover/output_faults.h"
#include "util/saturating.h"

namespace vtr {
namespace {

Result<void> write_fully(int fd, const uint8_t* data, size_t length) {
    // The hook is asked once per buffer, not once per system call, and its error is returned
    // before a byte of that buffer reaches the file.
    if (const auto hook = output_fault_hook(); hook && hook->write) {
        if (const int code = hook->write(length)) return fail(RecoveryError::os(code));
    }
    size_t done = 0;
    while (done < length) {
        ssize_t put = ::write(fd, data + done, length - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            return fail(RecoveryError::os(errno));
        }
        if (put == 0) return fail(RecoveryError::io("failed to write whole buffer"));
        done += static_cast<size_t>(put);
    }
    return {};
}

const Bytes& zero_chunk() {
    static const Bytes zeros(COPY_CHUNK_BYTES, 0);
    return zeros;
}

}  // namespace

// Alternates between the two buffers, so a span's content lasts only until the second take after
// it. Each buffer grows to the full chunk size on first use and is not resized again, so its
// address stays put while the worker reads it.
std::span<uint8_t> CopyScratch::take(size_t length) {
    Bytes& buffer = buffers_[next_];
    next_ ^= 1;
    if (buffer.size() < COPY_CHUNK_BYTES) buffer.resize(COPY_CHUNK_BYTES);
    return std::span<uint8_t>(buffer.data(), length);
}

Result<void> write_all_hashed(RecoveryOutput& output, ByteView bytes) {
    TRY(write_fully(output.file, bytes.data(), bytes.size()));
    output.scratch->hasher.submit(bytes, output.digest);
    // The bytes belong to the caller, who may reuse them after the return, so the worker has to
    // finish with them here.
    output.scratch->hasher.drain();
    output.stats.update(bytes);
    return {};
}

namespace {

// The streaming form: the chunk lies in one of the scratch buffers, which stays
// untouched until the hasher is done with it. The statistics are counted here while
// the worker hashes.
Result<void> write_chunk_hashed(RecoveryOutput& output, std::span<uint8_t> chunk) {
    TRY(write_fully(output.file, chunk.data(), chunk.size()));
    const ByteView bytes(chunk.data(), chunk.size());
    output.scratch->hasher.submit(bytes, output.digest);
    output.stats.update(bytes);
    return {};
}

}  // namespace

Result<uint64_t> write_volume_extent(VolumeReader& reader, RecoveryOutput& output, uint64_t offset, uint64_t length) {
    uint64_t done = 0;
    while (done < length) {
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(length - done, COPY_CHUNK_BYTES));
        std::span<uint8_t> buffer = output.scratch->take(chunk);
        uint64_t at = 0;
        // The sum is checked because a wrapped offset would read from the start of the volume
        // instead of failing.
        if (!checked_add(offset, done, at)) return fail(RecoveryError::invalid_ntfs("read offset overflow"));
        TRY(read_volume_at(reader, at, buffer));
        TRY(write_chunk_hashed(output, buffer));
        done += chunk;
    }
    return length;
}

Result<UniqueFd> open_regular_file(const std::string& path) {
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, so that the type check
    // below can refuse it.
    UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!in.valid()) return fail(RecoveryError::os(errno).naming(path));
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return fail(RecoveryError::os(errno).naming(path));
    if (!S_ISREG(st.st_mode)) return fail(RecoveryError::recovery_failed(path + " is not a regular file"));
    return in;
}

Result<uint64_t> copy_file_into_output(const std::string& path, RecoveryOutput& output) {
    UniqueFd in = TRY(open_regular_file(path));
    return copy_fd_into_output(in.get(), output);
}

Result<uint64_t> copy_fd_into_output(int fd, RecoveryOutput& output) {
    uint64_t total = 0;
    while (true) {
        std::span<uint8_t> buffer = output.scratch->take(COPY_CHUNK_BYTES);
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(RecoveryError::os(errno));
        }
        if (got == 0) return total;
        // A read may deliver less than a chunk; only the bytes it filled are passed on, since the
        // rest of the buffer is left from earlier use.
        TRY(write_chunk_hashed(output, buffer.first(static_cast<size_t>(got))));
        total = sat_add(total, static_cast<uint64_t>(got));
    }
}

Result<uint64_t> write_zero_fill(RecoveryOutput& output, uint64_t count) {
    // The shared zeros never change, so they can be written again while the worker still hashes
    // them, and no scratch buffer is taken.
    const Bytes& zeros = zero_chunk();
    uint64_t done = 0;
    while (done < count) {
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(count - done, COPY_CHUNK_BYTES));
        TRY(write_fully(output.file, zeros.data(), chunk));
        output.scratch->hasher.submit(ByteView(zeros.data(), chunk), output.digest);
        output.stats.update_zeros(chunk);
        done += chunk;
    }
    return count;
}

}  // namespace vtr
