#pragma once
// Helpers shared by the JSON tests: reading a record from text through the codec,
// the error text a read ends in, and the pretty form captured from a file.
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "records/json.h"
#include "records/json_codec.h"
#include "records/json_text_reader.h"

namespace vtr::testing {

template <class T>
Result<T> read_text(std::string_view text) {
    json::TextReader reader(text);
    T value{};
    if (!json::read_value(reader, value) || !reader.finish()) return fail(reader.take_error());
    return value;
}

// "ok", or the reader's full error text ("JSON error: ... at line 1 column 9").
template <class T>
std::string text_outcome(std::string_view text) {
    auto result = read_text<T>(text);
    return result ? std::string("ok") : fmt_recovery_error(result.error());
}

// "ok", or the reader's message for a parsed command argument.
template <class T, class Reader>
std::string value_outcome(Reader reader, std::string_view text) {
    auto result = reader(nlohmann::ordered_json::parse(text));
    return result ? std::string("ok") : result.error().detail;
}

// " at line 1 column N" where N is the column of the last byte of `token`'s first
// occurrence in a one-line text.
inline std::string at_end_of(std::string_view text, std::string_view token) {
    return " at line 1 column " + std::to_string(text.find(token) + token.size());
}

inline std::string pretty_text(const ScanReport& report) {
    int fd = memfd_create("pretty", 0);
    if (fd < 0) return "memfd_create failed";
    auto written = serialize_scan_report_pretty(report, fd);
    std::string text;
    if (!written) text = "write failed: " + fmt_recovery_error(written.error());
    off_t size = lseek(fd, 0, SEEK_END);
    text.resize(static_cast<size_t>(size));
    if (pread(fd, text.data(), text.size(), 0) != size) text = "read back failed";
    close(fd);
    return text;
}

}  // namespace vtr::testing
