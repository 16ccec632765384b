#pragma once
// SHA-256 through OpenSSL's EVP interface, which uses the CPU's SHA instructions.
#include <array>
#include <cstdint>
#include <string>

#include "util/byte_view.h"

struct evp_md_ctx_st;

namespace vtr {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&& other) noexcept;
    Sha256& operator=(Sha256&& other) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(ByteView bytes);
    // The digest of everything fed so far, as 64 lower-case hexadecimal digits.
    // The state is spent afterwards.
    std::string finish_hex();

private:
    evp_md_ctx_st* ctx_ = nullptr;
};

std::string sha256_hex(ByteView bytes);

}  // namespace vtr
