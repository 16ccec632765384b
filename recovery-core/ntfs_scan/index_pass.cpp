// The directory index pass: for every directory, user folders first, the slack of
// its index root and of every index allocation block is carved, and each entry that
// points at a file the MFT no longer holds as it was becomes a candidate. The entries
// of a group of directories are read and parsed, and their candidates built, on
// several threads; the pass takes them in directory order, each as soon as it is
// ready, so the list is the same whatever the threads did.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "ntfs/byte_readers.h"
#include "ntfs/mft_access.h"
#include "ntfs/path_classes.h"
#include "ntfs/record_queries.h"
#include "ntfs/slack_candidates.h"
#include "ntfs_scan/batch_merge.h"
#include "ntfs_scan/metadata_state.h"
#include "ntfs_scan/pass_timing.h"
#include "ntfs_scan/record_candidates.h"
#include "ntfs_scan/record_lookup.h"
#include "ntfs_scan/scan_order.h"
#include "parallel/tasks.h"
#include "util/huge_pages.h"
#include "util/text.h"

namespace vtr {

namespace {

constexpr uint64_t MIN_INDEX_BLOCK = 1024;
constexpr uint64_t MAX_INDEX_BLOCK = 65536;
constexpr uint64_t MAX_INDEX_ALLOCATION = 134217728;
constexpr uint64_t INDEX_READ_BYTES = 4194304;
constexpr size_t INDEX_BATCH = 1024;

bool is_recycle_directory(const MftRecord& d, const DirectoryMap& map) {
    if (!d.file_name) return false;
    const std::string& name = d.file_name->name;
    return is_under_recycle_bin(d.record_number, map) || (name.size() == 12 && eq_ignore_ascii_case(name, "$Recycle.Bin"));
}

// The slack entries of every allocation block, read in whole blocks of at most
// 4 MiB through one buffer that all directories share.
void carve_allocation_slack(MetadataScanState& state, const MftRecord& d, Bytes& buffer,
                            std::vector<IndexEntry>& entries) {
    const uint64_t block = std::clamp(get_index_block_size(d), MIN_INDEX_BLOCK, MAX_INDEX_BLOCK);
    const uint64_t limit = std::min(d.index_allocation_size, MAX_INDEX_ALLOCATION);
    const uint64_t blocks_per_read = INDEX_READ_BYTES / block;
    // No read is longer than the allocation: a buffer of small directories stays small.
    const uint64_t longest_read = std::min(limit, INDEX_READ_BYTES);
    if (buffer.size() < longest_read) buffer.resize(static_cast<size_t>(longest_read));
    for (uint64_t offset = 0; offset < limit;) {
        const uint64_t remaining = limit - offset;
        const uint64_t blocks = std::min(std::max<uint64_t>(1, (remaining + block - 1) / block), blocks_per_read);
        const uint64_t length = std::min(remaining, block * blocks);
        std::span<uint8_t> read_span(buffer.data(), static_cast<size_t>(length));
        auto read = read_mft_range(state.reader, state.boot.bytes_per_sector, state.boot.sectors_per_cluster,
                                   d.index_allocation_runs, offset, read_span);
        if (!read) return drop_parse_error(std::move(read).error());
        for (uint64_t at = 0; at + block <= length; at += block) {
            auto found = parse_indx_block(read_span.subspan(static_cast<size_t>(at), static_cast<size_t>(block)),
                                          d.record_number, false);
            entries.insert(entries.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
        }
        offset += length;
    }
}

// False when no entry naming record `m` (null: not in the MFT read) can give a
// candidate, whatever its size: outside the Recycle Bin, a missing record, a
// record in use and a directory give none.
bool may_give_candidate(RecordRef m, bool recycle) {
    return recycle || (m && !m.in_use() && !m.is_directory());
}

// Whether an entry names a file the MFT no longer holds as it was, with its record
// `m`; nothing when the entry gives no candidate.
std::optional<const MftRecord*> entry_candidate_record(const IndexEntry& e, const MftRecord* m, bool recycle) {
    if (!m) return recycle ? std::optional<const MftRecord*>(nullptr) : std::nullopt;
    const bool same_name = m->file_name && name_key_eq_ignore_case(*m->file_name, e);
    if (m->in_use) return recycle && !same_name ? std::optional(m) : std::nullopt;
    if (m->is_directory) return recycle ? std::optional(m) : std::nullopt;
    return same_name ? std::nullopt : std::optional(m);
}

}  // namespace

namespace {

// Directories gathered at a time, and the threads that gather them.
constexpr size_t DIRECTORY_GROUP = 256;
constexpr size_t GATHER_THREADS = 4;

// The entries of one directory's index root and of every allocation block (slack
// included); nothing for a noise directory, which gives no candidate.
std::vector<IndexEntry> directory_entries(MetadataScanState& state, const MftRecord& d, Bytes& buffer) {
    std::vector<IndexEntry> entries;
    if (is_noise_directory_path(d, state.directories)) return entries;
    if (d.index_root) entries = parse_index_root_entries(*d.index_root, d.record_number, false);
    if (!d.index_allocation_runs.empty() && d.index_allocation_size != 0)
        carve_allocation_slack(state, d, buffer, entries);
    return entries;
}

// The entries of a directory that no entry of their key could turn into a candidate
// (an implausible name; outside the Recycle Bin, a missing, live or directory record)
// are dropped. Both tests are the same for every entry of a key, so the first entry
// of each key among those left is the one the whole list would have given.
void drop_hopeless_entries(std::vector<IndexEntry>& entries, bool recycle, const RecordLookup& index) {
    std::erase_if(entries, [&](const IndexEntry& e) {
        return !is_plausible_file_name(e.name) || !may_give_candidate(index.find_any(e.file_reference), recycle);
    });
}

// Candidates of one directory's entries, in entry order. Reads only what every
// thread shares read-only (the records, their lookup, the directory map), so the
// gathering threads build them.
std::vector<RecoverableFile> directory_candidates(const MetadataScanState& state, const MftRecord& d,
                                                  const std::vector<IndexEntry>& entries, const RecordLookup& index) {
    std::vector<RecoverableFile> out;
    if (entries.empty()) return out;
    // At most one candidate per entry left: room for all of them spares the list the
    // moves and fresh pages of growing.
    out.reserve(entries.size());
    const bool recycle = is_recycle_directory(d, state.directories);
    // An entry repeats only within its own directory, and each directory is visited
    // once: the entries already met are kept per directory.
    SeenIndexEntries seen(entries);
    std::optional<MftRecord> stand_in;   // for a live file kept brief
    for (size_t i = 0; i < entries.size(); ++i) {
        const IndexEntry& e = entries[i];
        // Only entries whose outcome may hang on their size are left: the key set
        // takes the first of each key.
        if (!seen.insert(i)) continue;
        const MftRecord* named = index.find_any(e.file_reference).whole_or_stand_in(stand_in);
        auto m = entry_candidate_record(e, named, recycle);
        if (!m) continue;
        // A deleted file's entry that gives its record's own candidate again is never
        // built: the record's candidate outranks it whatever happens to either later.
        if (*m && index_entry_settled_by_record(d.record_number, e, **m, state.directories)) continue;
        out.push_back(build_index_entry_candidates(d.record_number, e, *m, state.directories));
    }
    return out;
}

// One group of directories whose entries are read and parsed, and whose candidates
// are built, into slots while the pass takes them in directory order. Slots are
// claimed through `next`; a claimed slot is always marked ready, and once no
// gathering thread is left the pass reads the unclaimed ones itself, so it never
// waits on a slot nobody will fill.
struct DirectoryGroup {
    MetadataScanState& state;
    const std::vector<std::reference_wrapper<const MftRecord>>& directories;
    const RecordLookup& index;
    std::vector<std::vector<RecoverableFile>>& slots;
    std::vector<std::atomic<bool>>& ready;
    size_t from = 0;
    size_t count = 0;
    std::atomic<size_t> next{0};
    std::atomic<size_t> abandoned{0};   // directories whose reading threw
    // Slot readiness and the end of each gathering thread are announced under it.
    std::mutex mutex{};
    std::condition_variable changed{};
    size_t live_gatherers = 0;
};

// Held by each gathering task's function object: its end, however the task ends (or
// if it never runs), is announced to the pass.
struct GathererEnd {
    explicit GathererEnd(DirectoryGroup& g) : group(g) {}
    GathererEnd(const GathererEnd&) = delete;
    GathererEnd& operator=(const GathererEnd&) = delete;
    DirectoryGroup& group;
    ~GathererEnd() {
        {
            std::lock_guard lock(group.mutex);
            --group.live_gatherers;
        }
        group.changed.notify_all();
    }
};

// Marks slot i ready however its reading ends; a reading that threw leaves it empty.
class SlotRelease {
public:
    SlotRelease(DirectoryGroup& group, size_t i) : group_(group), i_(i) {}
    SlotRelease(const SlotRelease&) = delete;
    SlotRelease& operator=(const SlotRelease&) = delete;
    ~SlotRelease() {
        if (!filled_) {
            group_.slots[i_].clear();
            ++group_.abandoned;
        }
        {
            std::lock_guard lock(group_.mutex);
            group_.ready[i_].store(true, std::memory_order_release);
        }
        group_.changed.notify_all();
    }
    void filled() { filled_ = true; }

private:
    DirectoryGroup& group_;
    size_t i_;
    bool filled_ = false;
};

void gather_directory(DirectoryGroup& g, size_t i, Bytes& buffer) {
    SlotRelease release(g, i);
    const MftRecord& d = g.directories[g.from + i];
    std::vector<IndexEntry> entries = directory_entries(g.state, d, buffer);
    if (!entries.empty()) drop_hopeless_entries(entries, is_recycle_directory(d, g.state.directories), g.index);
    g.slots[i] = directory_candidates(g.state, d, entries, g.index);
    release.filled();
}

// A gathering thread: takes unclaimed directories until none is left.
void gather_directories(DirectoryGroup& g, Bytes& buffer) {
    for (size_t i = g.next++; i < g.count; i = g.next++) gather_directory(g, i, buffer);
}

// Waits until slot k is ready, reading unclaimed directories meanwhile: the pass's
// own thread gathers beside the others instead of idling. Once no gathering thread
// is left (they failed, or none could start) it reads every unclaimed directory
// itself, so the group ends whatever happened to its threads.
void await_directory(DirectoryGroup& g, size_t k, Bytes& buffer, TasksOutcome& trouble) {
    while (true) {
        {
            std::unique_lock lock(g.mutex);
            if (g.next.load() >= g.count)
                g.changed.wait(lock, [&] { return g.ready[k].load(std::memory_order_acquire) || g.live_gatherers == 0; });
            if (g.ready[k].load(std::memory_order_acquire)) return;
        }
        // Every slot a gatherer claimed was released before it ended: one left
        // unready with no gatherer left is still unclaimed.
        const size_t i = g.next++;
        if (i >= g.count) continue;
        try {
            gather_directory(g, i, buffer);
        } catch (const std::exception& e) {
            trouble.failures.push_back(TaskFailure{i, e.what()});
        } catch (...) {
            trouble.failures.push_back(TaskFailure{i, "unknown exception"});
        }
    }
}

}  // namespace

namespace {

// Moves one directory's candidates into the pass's list, in order; the interim
// reports show the list in place every INDEX_BATCH.
void take_directory(MetadataScanState& state, std::vector<RecoverableFile> candidates) {
    for (RecoverableFile& c : candidates) {
        state.index_list.push_back(std::move(c));
        if (state.index_list.size() % INDEX_BATCH == 0) merge_shared(state, state.index_list);
    }
}

void warn_index_trouble(MetadataScanState& state, const TasksOutcome& trouble, size_t abandoned) {
    if (!trouble.troubled() && abandoned == 0) return;
    std::string text = "Directory index scan: " + describe_task_trouble(trouble);
    if (abandoned > 0)
        text += "; the entries of " + std::to_string(abandoned) + " directory index(es) could not be read";
    state.merge.warnings.push_back(std::move(text));
}

}  // namespace

void run_directory_index_pass(MetadataScanState& state) {
    PassTimer timer(state.timing);
    const RecordLookup& index = record_lookup(state);
    auto directories = collect_directory_records(state.records);
    sort_directories_by_priority(directories, state.directories);
    // One buffer per gathering thread and one for the pass's own thread.
    std::vector<Bytes> buffers(GATHER_THREADS + 1);
    std::vector<std::vector<RecoverableFile>> slots(DIRECTORY_GROUP);
    // Outside the Recycle Bin every candidate names a deleted file's record: room for
    // one each (address space until used) spares the list its moves as it grows.
    size_t deleted_files = 0;
    for (const MftRecord& r : state.records) deleted_files += !r.in_use && !r.is_directory;
    state.index_list.reserve(deleted_files);
    // Filled front to back by this thread alone: on 2 MiB pages its first touch is a
    // handful of page faults instead of one per 4 KiB.
    prefer_huge_pages(state.index_list.data(), state.index_list.capacity() * sizeof(RecoverableFile));
    std::vector<std::atomic<bool>> ready(DIRECTORY_GROUP);
    TasksOutcome trouble;
    size_t abandoned = 0;
    for (size_t from = 0; from < directories.size(); from += DIRECTORY_GROUP) {
        DirectoryGroup group{state, directories, index, slots, ready};
        group.from = from;
        group.count = std::min(DIRECTORY_GROUP, directories.size() - from);
        for (size_t i = 0; i < group.count; ++i) ready[i].store(false, std::memory_order_relaxed);
        // Several threads over an image file, whose parallel reads cost no seeks.
        const size_t threads = state.reader.is_device() ? 1 : std::min(GATHER_THREADS, group.count);
        group.live_gatherers = threads;
        std::vector<Task> gatherers;
        for (size_t t = 0; t < threads; ++t) {
            auto end = std::make_shared<GathererEnd>(group);
            gatherers.emplace_back([&group, &buffers, t, end] { gather_directories(group, buffers[t]); });
        }
        // In directory order, as one thread would take them.
        trouble.add(run_tasks(std::move(gatherers), [&] {
            for (size_t k = 0; k < group.count; ++k) {
                await_directory(group, k, buffers[GATHER_THREADS], trouble);
                take_directory(state, std::exchange(slots[k], {}));
            }
        }));
        abandoned += group.abandoned.load();
    }
    merge_shared(state, state.index_list);
    warn_index_trouble(state, trouble, abandoned);
    timer.finish("directory index scan", ", candidates=" + std::to_string(state.index_list.size()));
}

}  // namespace vtr
