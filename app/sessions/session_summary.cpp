#include "sessions/session_summary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>

#include "records/json.h"
#include "recover/unique_fd.h"
#include "util/text.h"

namespace vtr::app {

namespace fs = std::filesystem;

namespace {

// Counting reads the rest of an old file in pieces of this size: memory stays flat
// however many candidates it holds.
constexpr size_t COUNT_CHUNK_BYTES = 1u << 20;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A walk over the members of the report's object in the head, just far enough to
// find where the candidates begin. It only finds the places; the report's reader
// judges the text ahead of them afterwards.
class HeadWalk {
public:
    explicit HeadWalk(std::string_view text) : text_(text) {}

    size_t pos() const { return pos_; }
    void skip_space() {
        while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
    }
    bool take(char c) {
        skip_space();
        if (pos_ >= text_.size() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }
    // A string's raw text between its quotes, from its opening quote.
    std::optional<std::string_view> string() {
        if (pos_ >= text_.size() || text_[pos_] != '"') return std::nullopt;
        const size_t start = ++pos_;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '\\') {
                pos_ += 2;
                continue;
            }
            ++pos_;
            if (c == '"') return text_.substr(start, pos_ - 1 - start);
        }
        return std::nullopt;
    }
    // One value of any kind; false when the head ends inside it.
    bool skip_value() {
        skip_space();
        if (pos_ >= text_.size()) return false;
        const char first = text_[pos_];
        if (first == '"') return string().has_value();
        if (first == '{' || first == '[') {
            size_t depth = 0;
            while (pos_ < text_.size()) {
                const char c = text_[pos_];
                if (c == '"') {
                    if (!string()) return false;
                    continue;
                }
                ++pos_;
                if (c == '{' || c == '[') ++depth;
                if ((c == '}' || c == ']') && --depth == 0) return true;
            }
            return false;
        }
        while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '}' && text_[pos_] != ']' &&
               !is_space(text_[pos_]))
            ++pos_;
        return pos_ < text_.size();
    }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

struct Head {
    size_t results_key = 0;    // where the "results" key's opening quote stands
    size_t results_value = 0;  // right after its colon
    std::optional<uint64_t> count;
    bool warnings_seen = false;
};

std::optional<uint64_t> whole_number(std::string_view text) {
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The members ahead of the candidates, up to their key. Nothing when the head ends
// first, or the object ends without candidates.
std::optional<Head> find_head(std::string_view text) {
    HeadWalk walk(text);
    if (!walk.take('{')) return std::nullopt;
    Head head;
    while (true) {
        walk.skip_space();
        const size_t key_at = walk.pos();
        const auto key = walk.string();
        if (!key || !walk.take(':')) return std::nullopt;
        if (*key == "results") {
            head.results_key = key_at;
            head.results_value = walk.pos();
            return head;
        }
        walk.skip_space();
        const size_t value_at = walk.pos();
        if (!walk.skip_value()) return std::nullopt;
        if (*key == SESSION_RESULT_COUNT_KEY) head.count = whole_number(text.substr(value_at, walk.pos() - value_at));
        if (*key == "warnings") head.warnings_seen = true;
        if (!walk.take(',')) return std::nullopt;
    }
}

// The report's members ahead of the candidates, read by the report's own reader: the
// head closed with empty lists in place of what follows it. What a load would refuse
// there (a missing id, a volume of the wrong shape) leaves the file out here too.
std::optional<ScanReport> read_head_report(std::string_view ahead, bool warnings_seen) {
    std::string text(ahead);
    if (!warnings_seen) text += "\"warnings\":[],";
    text += "\"results\":[]}";
    auto report = parse_scan_report(text);
    if (!report) return std::nullopt;
    return std::move(*report);
}

// Counts the elements of the candidate list from the text right after its key,
// keeping none of them.
class ListCounter {
public:
    enum class Step : uint8_t { More, Done, Bad };

    Step feed(std::string_view bytes) {
        const char* p = bytes.data();
        const char* const end = p + bytes.size();
        while (p < end) {
            if (in_string_) {
                if (escaped_) {
                    escaped_ = false;
                    ++p;
                    continue;
                }
                while (p < end && *p != '"' && *p != '\\') ++p;
                if (p == end) break;
                if (*p == '\\') escaped_ = true;
                else in_string_ = false;
                ++p;
                continue;
            }
            const char c = *p++;
            if (is_space(c)) continue;
            if (depth_ == 0) {
                if (c != '[') return Step::Bad;
                depth_ = 1;
                expect_item_ = true;
                continue;
            }
            if (depth_ == 1) {
                if (c == ']') return expect_item_ && count_ > 0 ? Step::Bad : Step::Done;
                if (c == ',') {
                    if (expect_item_) return Step::Bad;
                    expect_item_ = true;
                    continue;
                }
                if (expect_item_) {
                    ++count_;
                    expect_item_ = false;
                }
            }
            if (c == '"') in_string_ = true;
            if (c == '{' || c == '[') ++depth_;
            if (c == '}' || c == ']') --depth_;
        }
        return Step::More;
    }
    uint64_t count() const { return count_; }

private:
    uint64_t count_ = 0;
    uint64_t depth_ = 0;  // 1: inside the list itself
    bool expect_item_ = false;
    bool in_string_ = false;
    bool escaped_ = false;
};

bool read_fully(int fd, char* data, size_t length, size_t& done) {
    done = 0;
    while (done < length) {
        const ssize_t n = ::read(fd, data + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::optional<uint64_t> count_candidates(int fd, std::string_view in_head) {
    ListCounter counter;
    ListCounter::Step step = counter.feed(in_head);
    std::string chunk(COUNT_CHUNK_BYTES, '\0');
    while (step == ListCounter::Step::More) {
        size_t got = 0;
        if (!read_fully(fd, chunk.data(), chunk.size(), got) || got == 0) return std::nullopt;
        step = counter.feed(std::string_view(chunk.data(), got));
    }
    if (step != ListCounter::Step::Done) return std::nullopt;
    return counter.count();
}

}  // namespace

std::optional<SessionSummary> read_session_summary(const fs::path& file, SummaryBudget& budget) {
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (!fd.valid()) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    if (size > MAX_SESSION_FILE_BYTES) return std::nullopt;

    std::string head(static_cast<size_t>(std::min<uint64_t>(size, SESSION_HEAD_BYTES)), '\0');
    size_t got = 0;
    if (!read_fully(fd.get(), head.data(), head.size(), got)) return std::nullopt;
    head.resize(got);  // a file cut short while it was read
    const auto found = find_head(head);
    if (!found) return std::nullopt;
    const std::string_view ahead = std::string_view(head).substr(0, found->results_key);
    if (!is_valid_utf8(ahead)) return std::nullopt;
    const auto report = read_head_report(ahead, found->warnings_seen);
    if (!report) return std::nullopt;

    std::optional<uint64_t> count = found->count;
    if (!count) {
        const uint64_t rest = size - std::min<uint64_t>(size, head.size());
        if (rest > budget.counting_bytes_left) return std::nullopt;
        budget.counting_bytes_left -= rest;
        count = count_candidates(fd.get(), std::string_view(head).substr(found->results_value));
        if (!count) return std::nullopt;
    }

    SessionSummary summary;
    summary.id = report->id;
    summary.label = report->volume.mount_point.empty() ? report->volume.id : report->volume.mount_point;
    summary.volume_label = report->volume.label;
    summary.fs_type = report->volume.fs_type;
    summary.completed_ms = report->completed_ms;
    summary.result_count = *count;
    return summary;
}

}  // namespace vtr::app
