#include "recover/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <utility>

#include "util/text.h"

namespace vtr {

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    // Both calls fail only when memory runs out; a digest that silently stays
    // uninitialised would put a wrong value in front of the user, so stop instead.
    if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) std::abort();
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

Sha256::Sha256(Sha256&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
    if (this != &other) {
        EVP_MD_CTX_free(ctx_);
        ctx_ = std::exchange(other.ctx_, nullptr);
    }
    return *this;
}

void Sha256::update(ByteView bytes) {
    if (!bytes.empty()) EVP_DigestUpdate(ctx_, bytes.data(), bytes.size());
}

std::string Sha256::finish_hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_, digest, &length);
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) hex += hex_lower(digest[i], 2);
    return hex;
}

std::string sha256_hex(ByteView bytes) {
    Sha256 sha;
    sha.update(bytes);
    return sha.finish_hex();
}

}  // namespace vtr
