#pragma once
// A bounded, non-owning view of bytes with checked little-endian reads. Every
// on-disk structure is read through it, so a hostile offset or length yields
// nothing instead of a read past the buffer.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vtr {

using Bytes = std::vector<uint8_t>;

class ByteView {
public:
    constexpr ByteView() = default;
    constexpr ByteView(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    ByteView(std::span<const uint8_t> s) : data_(s.data()), size_(s.size()) {}
    ByteView(const Bytes& b) : data_(b.data()), size_(b.size()) {}

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const uint8_t* begin() const { return data_; }
    const uint8_t* end() const { return data_ + size_; }
    // Unchecked: callers index only below size().
    uint8_t operator[](size_t i) const { return data_[i]; }

    // True when [offset, offset + length) lies inside the view (no overflow).
    bool has(size_t offset, size_t length) const { return offset <= size_ && length <= size_ - offset; }

    std::optional<uint8_t> u8(size_t offset) const {
        if (!has(offset, 1)) return std::nullopt;
        return data_[offset];
    }
    std::optional<int8_t> i8(size_t offset) const {
        if (!has(offset, 1)) return std::nullopt;
        return static_cast<int8_t>(data_[offset]);
    }
    std::optional<uint16_t> le16(size_t offset) const { return read_le<uint16_t>(offset); }
    std::optional<uint32_t> le32(size_t offset) const { return read_le<uint32_t>(offset); }
    std::optional<uint64_t> le64(size_t offset) const { return read_le<uint64_t>(offset); }
    // Big-endian (the JBD2 journal's byte order).
    std::optional<uint16_t> be16(size_t offset) const {
        const auto v = read_le<uint16_t>(offset);
        if (!v) return std::nullopt;
        return std::byteswap(*v);
    }
    std::optional<uint32_t> be32(size_t offset) const {
        const auto v = read_le<uint32_t>(offset);
        if (!v) return std::nullopt;
        return std::byteswap(*v);
    }

    // Little-endian unsigned integer of 1 to 8 bytes (data-run fields, 48-bit references).
    std::optional<uint64_t> le_n(size_t offset, size_t width) const {
        if (width == 0 || width > 8 || !has(offset, width)) return std::nullopt;
        uint64_t v = 0;
        for (size_t i = 0; i < width; ++i) v |= static_cast<uint64_t>(data_[offset + i]) << (8 * i);
        return v;
    }

    std::optional<ByteView> slice(size_t offset, size_t length) const {
        if (!has(offset, length)) return std::nullopt;
        return ByteView(data_ + offset, length);
    }
    // The rest of the view from offset (empty when offset is past the end).
    ByteView tail(size_t offset) const {
        if (offset >= size_) return ByteView(data_ + size_, 0);
        return ByteView(data_ + offset, size_ - offset);
    }
    // At most `length` bytes from offset, clamped to the view.
    ByteView clamp(size_t offset, size_t length) const {
        ByteView t = tail(offset);
        return ByteView(t.data_, length < t.size_ ? length : t.size_);
    }

    bool starts_with(std::string_view magic) const {
        return magic.size() <= size_ && std::memcmp(data_, magic.data(), magic.size()) == 0;
    }
    bool equals_at(size_t offset, std::string_view magic) const {
        return has(offset, magic.size()) && std::memcmp(data_ + offset, magic.data(), magic.size()) == 0;
    }

    Bytes to_bytes() const { return Bytes(data_, data_ + size_); }

    // Unchecked reads for hot loops that have already checked bounds with has().
    uint16_t le16_at(size_t offset) const { return load<uint16_t>(offset); }
    uint32_t le32_at(size_t offset) const { return load<uint32_t>(offset); }
    uint64_t le64_at(size_t offset) const { return load<uint64_t>(offset); }

private:
    template <class T>
    std::optional<T> read_le(size_t offset) const {
        if (!has(offset, sizeof(T))) return std::nullopt;
        return load<T>(offset);
    }
    template <class T>
    T load(size_t offset) const {
        T v;
        std::memcpy(&v, data_ + offset, sizeof(T));  // the engine runs on little-endian hosts only
        return v;
    }

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

static_assert(std::endian::native == std::endian::little, "on-disk reads assume a little-endian host");

}  // namespace vtr
