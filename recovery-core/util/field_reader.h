#pragma once
// Reads the fixed-offset fields of one on-disk structure. Every read is checked: a
// field that does not fit in the bytes reads as 0 and marks the whole read failed,
// so a parser asks ok() once after its fields, and a truncated structure is a parse
// failure, never a read past the buffer. Once a parser has checked the length, the
// compiler folds the per-field tests of constant offsets into that one check.
#include <cstddef>
#include <cstdint>

#include "util/byte_view.h"

namespace vtr {

class FieldReader {
public:
    explicit FieldReader(ByteView bytes) : bytes_(bytes) {}

    uint8_t u8(size_t offset) { return take(bytes_.u8(offset)); }
    uint16_t le16(size_t offset) { return take(bytes_.le16(offset)); }
    uint32_t le32(size_t offset) { return take(bytes_.le32(offset)); }
    uint64_t le64(size_t offset) { return take(bytes_.le64(offset)); }
    uint16_t be16(size_t offset) { return take(bytes_.be16(offset)); }
    uint32_t be32(size_t offset) { return take(bytes_.be32(offset)); }
    // `length` bytes at `offset` (empty, and the read failed, when they do not fit).
    ByteView bytes(size_t offset, size_t length) { return take(bytes_.slice(offset, length)); }

    // True while every field read so far fitted.
    bool ok() const { return ok_; }

private:
    template <class T>
    T take(std::optional<T> value) {
        if (value) return *value;
        ok_ = false;
        return T{};
    }

    ByteView bytes_;
    bool ok_ = true;
};

}  // namespace vtr
