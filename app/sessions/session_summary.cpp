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

namespace vtr::app {

namespace fs = std::filesystem;

namespace {

// Counting reads the rest of a file without its count in pieces of this size: memory
// stays flat however many candidates it holds.
constexpr size_t COUNT_CHUNK_BYTES = 1u << 20;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20; }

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

// The report's members around its candidates, read by the report's own reader, the
// one a load uses: the head up to the candidates' key, an empty list in their place,
// then what the file holds after them (the report's closing brace at least). What a
// load would refuse there (a missing id, a volume of the wrong shape, a control
// character inside a warning) leaves the file out here too; invalid UTF-8 inside a
// text is taken as U+FFFD by both.
std::optional<ScanReport> read_report_around(std::string_view ahead, std::string_view after_list) {
    std::string text(ahead);
    text += "\"results\":[]";
    text += after_list;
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
                while (p < end && *p != '"' && *p != '\\' && !is_control(*p)) ++p;
                if (p == end) break;
                if (is_control(*p)) return Step::Bad;  // a load refuses it: JSON texts escape them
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
                if (c == ']') {
                    list_end_ = static_cast<size_t>(p - bytes.data());
                    return expect_item_ && count_ > 0 ? Step::Bad : Step::Done;
                }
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
    // Once Done: where the list's "]" ended in the bytes last fed.
    size_t list_end() const { return list_end_; }

private:
    uint64_t count_ = 0;
    size_t list_end_ = 0;
    uint64_t depth_ = 0;  // 1: inside the list itself
    bool expect_item_ = false;
    bool in_string_ = false;
    bool escaped_ = false;
};

// Follows what comes after the candidate list to the report's closing brace: the
// members after the list, then only white space to the end of the file. A save cut
// short after its list ends before the brace.
class ReportCloser {
public:
    bool feed(std::string_view bytes) {
        for (const char c : bytes) {
            if (closed_) {
                if (!is_space(c)) return false;
                continue;
            }
            if (in_string_) {
                if (escaped_) escaped_ = false;
                else if (c == '\\') escaped_ = true;
                else if (c == '"') in_string_ = false;
                continue;
            }
            if (c == '"') in_string_ = true;
            if (c == '{' || c == '[') ++depth_;
            if (c == '}' || c == ']') {
                if (--depth_ == 0) {
                    if (c != '}') return false;
                    closed_ = true;
                }
            }
        }
        return true;
    }
    bool closed() const { return closed_; }

private:
    uint64_t depth_ = 1;  // inside the report's object
    bool in_string_ = false;
    bool escaped_ = false;
    bool closed_ = false;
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

struct Counted {
    uint64_t count = 0;
    std::string after_list;  // the file's bytes after the candidate list's "]"
};

// Counts the candidates and reads on to the end of the file, which must close the
// report.
std::optional<Counted> count_candidates(int fd, std::string_view in_head) {
    ListCounter counter;
    ListCounter::Step step = counter.feed(in_head);
    std::string chunk(COUNT_CHUNK_BYTES, '\0');
    std::string_view fed = in_head;
    while (step == ListCounter::Step::More) {
        size_t got = 0;
        if (!read_fully(fd, chunk.data(), chunk.size(), got) || got == 0) return std::nullopt;
        fed = std::string_view(chunk.data(), got);
        step = counter.feed(fed);
    }
    if (step != ListCounter::Step::Done) return std::nullopt;
    Counted counted{counter.count(), std::string(fed.substr(counter.list_end()))};
    ReportCloser closer;
    if (!closer.feed(counted.after_list)) return std::nullopt;
    while (true) {
        size_t got = 0;
        if (!read_fully(fd, chunk.data(), chunk.size(), got)) return std::nullopt;
        if (got == 0) break;
        const std::string_view more(chunk.data(), got);
        if (!closer.feed(more)) return std::nullopt;
        counted.after_list += more;
    }
    if (!closer.closed()) return std::nullopt;
    return counted;
}

enum class Ending : uint8_t { Closed, Cut, Undecided };

// Reads a file's last bytes backwards: they must end the report as a save writes it
// (the candidate list's "]", then the "warnings" list of texts and the report's "}",
// white space allowed between them). A save cut short ends inside a candidate, or
// right after one, and never shows the warnings key after a closed list: every quote
// of a text inside a text is escaped, so the key's quotes are the report's own.
// Undecided when the warnings reach back past the start of `tail` and the tail is
// not the whole file.
class EndingWalk {
public:
    EndingWalk(std::string_view tail, bool whole_file)
        : text_(tail), at_(tail.size()), short_of_text_(whole_file ? Ending::Cut : Ending::Undecided) {}

    // Once run() answered Closed: where the members after the candidate list begin
    // (the comma ahead of the warnings key).
    size_t after_list() const { return after_list_; }

    Ending run() {
        if (auto stop = expect('}')) return *stop;
        if (auto stop = expect(']')) return *stop;
        bool after_comma = false;
        while (true) {
            if (auto stop = next_token()) return *stop;
            const char c = text_[at_ - 1];
            if (c == '[' && !after_comma) {
                --at_;
                break;
            }
            if (c != '"') return Ending::Cut;
            if (auto stop = skip_text()) return *stop;
            if (auto stop = next_token()) return *stop;
            after_comma = text_[at_ - 1] == ',';
            if (after_comma) --at_;
            else if (text_[at_ - 1] != '[') return Ending::Cut;
        }
        if (auto stop = expect(':')) return *stop;
        if (auto stop = next_token()) return *stop;
        constexpr std::string_view key = "\"warnings\"";
        if (at_ < key.size()) return short_of_text_;
        if (text_.substr(at_ - key.size(), key.size()) != key) return Ending::Cut;
        at_ -= key.size();
        if (auto stop = expect(',')) return *stop;
        after_list_ = at_;
        if (auto stop = expect(']')) return *stop;
        return Ending::Closed;
    }

private:
    // Nothing when a token stands before the current place.
    std::optional<Ending> next_token() {
        while (at_ > 0 && is_space(text_[at_ - 1])) --at_;
        if (at_ == 0) return short_of_text_;
        return std::nullopt;
    }
    std::optional<Ending> expect(char c) {
        if (auto stop = next_token()) return stop;
        if (text_[at_ - 1] != c) return Ending::Cut;
        --at_;
        return std::nullopt;
    }
    // Whether the quote at `quote` is escaped: an odd run of backslashes before it.
    std::optional<bool> escaped(size_t quote) const {
        size_t run = 0;
        while (run < quote && text_[quote - 1 - run] == '\\') ++run;
        if (run == quote && short_of_text_ == Ending::Undecided) return std::nullopt;
        return run % 2 == 1;
    }
    // From a text's closing quote to before its opening one.
    std::optional<Ending> skip_text() {
        const auto closing_escaped = escaped(at_ - 1);
        if (!closing_escaped) return short_of_text_;
        if (*closing_escaped) return Ending::Cut;  // the file ends inside a text
        --at_;
        while (true) {
            if (at_ == 0) return short_of_text_;
            --at_;
            if (text_[at_] != '"') continue;
            const auto quote_escaped = escaped(at_);
            if (!quote_escaped) return short_of_text_;
            if (!*quote_escaped) return std::nullopt;
        }
    }

    std::string_view text_;
    size_t at_;
    size_t after_list_ = 0;
    Ending short_of_text_;
};

// The members after the candidate list when the file ends as a save ends it, from
// its last SESSION_TAIL_BYTES, read further back (charged to the budget) only while a
// long warnings list leaves it undecided; nothing when it does not end so.
std::optional<std::string> read_report_end(int fd, uint64_t size, SummaryBudget& budget) {
    uint64_t window = std::min<uint64_t>(size, SESSION_TAIL_BYTES);
    std::string tail;
    while (true) {
        tail.resize(static_cast<size_t>(window));
        size_t got = 0;
        if (::lseek(fd, static_cast<off_t>(size - window), SEEK_SET) < 0) return std::nullopt;
        if (!read_fully(fd, tail.data(), tail.size(), got) || got != tail.size()) return std::nullopt;
        EndingWalk walk(tail, window == size);
        const Ending ending = walk.run();
        if (ending == Ending::Closed) return tail.substr(walk.after_list());
        if (ending == Ending::Cut) return std::nullopt;
        const uint64_t wider = std::min<uint64_t>(size, window * 16);
        if (wider - window > budget.counting_bytes_left) return std::nullopt;
        budget.counting_bytes_left -= wider - window;
        window = wider;
    }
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
    // The head alone first: a file whose head a load refuses costs no more reading.
    if (!read_report_around(ahead, found->warnings_seen ? "}" : ",\"warnings\":[]}")) return std::nullopt;

    // A file with its count and the warnings after the list, as a save writes it, is
    // whole when its end closes the report. Any other is read to its end, counting.
    std::optional<uint64_t> count = found->count;
    std::string after_list;
    if (count && !found->warnings_seen) {
        auto end = read_report_end(fd.get(), size, budget);
        if (!end) return std::nullopt;
        after_list = std::move(*end);
    } else {
        const uint64_t rest = size - std::min<uint64_t>(size, head.size());
        if (rest > budget.counting_bytes_left) return std::nullopt;
        budget.counting_bytes_left -= rest;
        auto counted = count_candidates(fd.get(), std::string_view(head).substr(found->results_value));
        if (!counted) return std::nullopt;
        count = counted->count;
        after_list = std::move(counted->after_list);
    }
    const auto report = read_report_around(ahead, after_list);
    if (!report) return std::nullopt;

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
