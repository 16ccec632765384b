#include "recover/output_check.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <optional>
#include <string>

namespace vtr {
namespace fs = std::filesystem;
namespace {

// Stacks of loop devices on files on mapper devices are short; the limit only stops
// a cycle in what sysfs reports.
constexpr int MAX_STORAGE_DEPTH = 16;

enum class Expand : uint8_t {
    Written,  // a write goes all the way down, into backing files and their disks
    Read,     // a scan reads the device; a backing file is the end of the chain
};

void add_unique(StorageSet& set, StorageId id) {
    for (const auto& s : set)
        if (s == id) return;
    set.push_back(id);
}

std::optional<std::string> read_line(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    return line;
}

std::optional<dev_t> parse_dev_numbers(const std::string& text) {
    unsigned maj = 0, min = 0;
    if (std::sscanf(text.c_str(), "%u:%u", &maj, &min) != 2) return std::nullopt;
    return makedev(maj, min);
}

std::optional<dev_t> dev_of_sysfs_dir(const fs::path& dir) {
    auto line = read_line(dir / "dev");
    if (!line) return std::nullopt;
    return parse_dev_numbers(*line);
}

void expand_path(const fs::path& path, StorageSet& set, int depth);

// A loop device's backing file. The kernel appends " (deleted)" once the file is gone.
void expand_loop_backing(const fs::path& block_dir, Expand mode, StorageSet& set, int depth) {
    auto backing = read_line(block_dir / "loop" / "backing_file");
    if (!backing || backing->empty()) return;
    const std::string_view deleted = " (deleted)";
    if (backing->ends_with(deleted)) backing->resize(backing->size() - deleted.size());
    struct stat st {};
    if (::stat(backing->c_str(), &st) != 0) return;
    add_unique(set, {StorageId::Kind::File, st.st_dev, st.st_ino});
    if (mode == Expand::Written) expand_path(*backing, set, depth + 1);
}

void expand_block(dev_t dev, Expand mode, StorageSet& set, int depth) {
    if (depth > MAX_STORAGE_DEPTH) return;
    const StorageId id{StorageId::Kind::Block, dev, 0};
    for (const auto& s : set)
        if (s == id) return;
    set.push_back(id);
    std::error_code ec;
    const fs::path link = "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    const fs::path dir = fs::canonical(link, ec);
    if (ec) return;
    // A partition's folder sits inside its disk's folder: the disk is the storage.
    if (fs::exists(dir / "partition", ec)) {
        if (auto disk = dev_of_sysfs_dir(dir.parent_path())) expand_block(*disk, mode, set, depth + 1);
    }
    for (const auto& slave : fs::directory_iterator(dir / "slaves", ec)) {
        if (auto slave_dev = dev_of_sysfs_dir(slave.path())) expand_block(*slave_dev, mode, set, depth + 1);
    }
    expand_loop_backing(dir, mode, set, depth);
}

// Undoes the octal escapes (\040 for a space) of /proc/self/mountinfo fields.
std::string unescape_mount_field(std::string_view field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string_view::npos) {
                out += static_cast<char>(std::stoi(std::string(digits), nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

struct MountEntry {
    dev_t dev = 0;
    std::string mount_point;
    std::string fs_type;
    std::string source;
    std::string super_options;
};

std::vector<MountEntry> read_mounts() {
    std::vector<MountEntry> mounts;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string_view> fields;
        std::string_view rest = line;
        while (!rest.empty()) {
            const size_t space = rest.find(' ');
            fields.push_back(rest.substr(0, space));
            if (space == std::string_view::npos) break;
            rest.remove_prefix(space + 1);
        }
        size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-") ++dash;
        if (dash + 2 >= fields.size()) continue;  // no "-" separator, or no source after it
        MountEntry m;
        auto dev = parse_dev_numbers(std::string(fields[2]));
        if (!dev) continue;
        m.dev = *dev;
        m.mount_point = unescape_mount_field(fields[4]);
        m.fs_type = unescape_mount_field(fields[dash + 1]);
        m.source = unescape_mount_field(fields[dash + 2]);
        if (dash + 3 < fields.size()) m.super_options = unescape_mount_field(fields[dash + 3]);
        mounts.push_back(std::move(m));
    }
    return mounts;
}

bool path_is_below(const fs::path& path, const std::string& mount_point) {
    const std::string p = path.string();
    if (mount_point == "/") return true;
    return p == mount_point || (p.starts_with(mount_point) && p[mount_point.size()] == '/');
}

// The mount a file system without a block device of its own (FUSE, overlay, btrfs
// subvolumes, tmpfs) was made from: by device number, else by the longest mount
// point that holds the path.
std::optional<MountEntry> find_mount(dev_t dev, const fs::path& path) {
    auto mounts = read_mounts();
    std::optional<MountEntry> best;
    for (auto& m : mounts)
        if (m.dev == dev) best = m;  // the last one is the one on top
    if (best) return best;
    for (auto& m : mounts)
        if (path_is_below(path, m.mount_point) && (!best || m.mount_point.size() >= best->mount_point.size()))
            best = m;
    return best;
}

std::optional<std::string> overlay_upper_dir(const std::string& options) {
    size_t start = 0;
    while (start <= options.size()) {
        size_t comma = options.find(',', start);
        if (comma == std::string::npos) comma = options.size();
        std::string_view opt(options.data() + start, comma - start);
        if (opt.starts_with("upperdir=")) return std::string(opt.substr(9));
        start = comma + 1;
    }
    return std::nullopt;
}

void expand_mount_source(const MountEntry& mount, StorageSet& set, int depth) {
    if (mount.fs_type == "overlay") {
        if (auto upper = overlay_upper_dir(mount.super_options)) expand_path(*upper, set, depth + 1);
        return;
    }
    if (mount.source.empty() || mount.source.front() != '/') return;  // tmpfs, proc and the like
    struct stat st {};
    if (::stat(mount.source.c_str(), &st) != 0) return;
    if (S_ISBLK(st.st_mode)) {
        expand_block(st.st_rdev, Expand::Written, set, depth + 1);
    } else if (S_ISREG(st.st_mode)) {
        // An image file mounted through FUSE: writes land in the file.
        add_unique(set, {StorageId::Kind::File, st.st_dev, st.st_ino});
        expand_path(mount.source, set, depth + 1);
    }
}

void expand_path(const fs::path& path, StorageSet& set, int depth) {
    if (depth > MAX_STORAGE_DEPTH) return;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    if (major(st.st_dev) != 0) {
        expand_block(st.st_dev, Expand::Written, set, depth);
        return;
    }
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    if (ec) real = path;
    if (auto mount = find_mount(st.st_dev, real)) expand_mount_source(*mount, set, depth);
}

}  // namespace

Result<ResolvedFolder> resolve_output_folder(std::string_view folder_text) {
    if (folder_text.empty()) return fail(RecoveryError::io("no output folder was given"));
    std::error_code ec;
    fs::path absolute = fs::absolute(fs::path(folder_text), ec);
    if (ec) return fail(RecoveryError::os(ec.value()));

    // Walk the components one by one: an existing component is replaced by its real
    // path (so a link is followed where it is), "." and ".." apply to what has been
    // resolved so far. A component that does not exist yet is no link, so ".." after
    // it is plain text work; a later component may exist again.
    fs::path current = "/";
    for (const auto& part : absolute.relative_path()) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            current = current.parent_path();
            continue;
        }
        fs::path next = current / part;
        const fs::file_status status = fs::symlink_status(next, ec);
        if (!ec && fs::is_symlink(status)) {
            fs::path target = fs::canonical(next, ec);
            current = ec ? next : target;  // a dangling link cannot be created through
        } else {
            current = next;
        }
    }

    fs::path existing = current;
    while (!fs::exists(existing, ec) && existing.has_relative_path()) existing = existing.parent_path();
    return ResolvedFolder{current, existing};
}

StorageSet storage_written_through(const fs::path& existing_path) {
    StorageSet set;
    expand_path(existing_path, set, 0);
    return set;
}

StorageSet storage_read_by_source(const VolumeInfo& volume) {
    StorageSet set;
    struct stat st {};
    if (volume.id.empty() || ::stat(volume.id.c_str(), &st) != 0) return set;
    if (S_ISBLK(st.st_mode))
        expand_block(st.st_rdev, Expand::Read, set, 0);
    else if (S_ISREG(st.st_mode))
        set.push_back({StorageId::Kind::File, st.st_dev, st.st_ino});
    return set;
}

bool storage_overlaps(const StorageSet& a, const StorageSet& b) {
    for (const auto& x : a)
        for (const auto& y : b)
            if (x == y) return true;
    return false;
}

Result<ResolvedFolder> check_output_outside_source(const VolumeInfo& volume, std::string_view output_folder) {
    ResolvedFolder resolved = TRY(resolve_output_folder(output_folder));
    if (storage_overlaps(storage_written_through(resolved.existing_ancestor), storage_read_by_source(volume)))
        return fail(RecoveryError::output_on_source_volume());
    return resolved;
}

}  // namespace vtr
