#include "recover/sha256.h"

#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "util/library_calls.h"
#include "util/text.h"

namespace vtr {

namespace {

static_assert(OPENSSL_VERSION_MAJOR == 3, "the library opened below is OpenSSL 3's");
constexpr const char* CRYPTO_LIBRARY = "libcrypto.so.3";

// The crypto library is opened by the first digest, not linked: its relocations cost
// every run of a program a few milliseconds at start, while only recoveries use it.
struct CryptoCalls {
    decltype(&EVP_MD_CTX_new) ctx_new = nullptr;
    decltype(&EVP_MD_CTX_free) ctx_free = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_DigestInit_ex) init = nullptr;
    decltype(&EVP_DigestUpdate) update = nullptr;
    decltype(&EVP_DigestFinal_ex) final = nullptr;
};

template <class Function>
void find_call(void* library, const char* name, Function& call) {
    if (find_library_call(library, name, call)) return;
    std::fprintf(stderr, "vantrove: %s lacks %s\n", CRYPTO_LIBRARY, name);
    std::abort();
}

// Opened once and never closed. A program without it could not have started while it
// was linked; a digest that silently stays empty would put a wrong value in front of
// the user, so its absence stops the program here too, saying why.
const CryptoCalls& crypto() {
    static const CryptoCalls calls = [] {
        void* library = ::dlopen(CRYPTO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            std::fprintf(stderr, "vantrove: cannot open %s: %s\n", CRYPTO_LIBRARY, ::dlerror());
            std::abort();
        }
        CryptoCalls found;
        find_call(library, "EVP_MD_CTX_new", found.ctx_new);
        find_call(library, "EVP_MD_CTX_free", found.ctx_free);
        find_call(library, "EVP_sha256", found.sha256);
        find_call(library, "EVP_DigestInit_ex", found.init);
        find_call(library, "EVP_DigestUpdate", found.update);
        find_call(library, "EVP_DigestFinal_ex", found.final);
        return found;
    }();
    return calls;
}

}  // namespace

Sha256::Sha256() : ctx_(crypto().ctx_new()) {
    // Both calls fail only when memory runs out; a digest that silently stays
    // uninitialised would put a wrong value in front of the user, so stop instead.
    if (ctx_ == nullptr || crypto().init(ctx_, crypto().sha256(), nullptr) != 1) std::abort();
}

Sha256::~Sha256() {
    if (ctx_ != nullptr) crypto().ctx_free(ctx_);
}

Sha256::Sha256(Sha256&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
    if (this != &other) {
        if (ctx_ != nullptr) crypto().ctx_free(ctx_);
        ctx_ = std::exchange(other.ctx_, nullptr);
    }
    return *this;
}

void Sha256::update(ByteView bytes) {
    if (!bytes.empty()) crypto().update(ctx_, bytes.data(), bytes.size());
}

std::string Sha256::finish_hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    crypto().final(ctx_, digest, &length);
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
