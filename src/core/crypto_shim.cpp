// The crypto library is opened on the first hash or random draw, not by the
// loader at start-up: resolving its thousands of symbols costs more than
// some whole commands. These definitions stand in for the library's functions
// this program calls and forward to the library once it is open; when it
// cannot be opened they fail the way the library's own calls fail.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "core/lazylib.hpp"

namespace {

constexpr const char* kSoname = "libcrypto.so.3";

#define FORWARD(ret, name, params, args, fallback) KIVO_LAZY_FORWARD(kSoname, ret, name, params, args, fallback)

}  // namespace

extern "C" {

FORWARD(const EVP_MD*, EVP_sha256, (), (), nullptr)
FORWARD(int, EVP_Digest,
        (const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type, ENGINE* impl),
        (data, count, md, size, type, impl), 0)
FORWARD(int, RAND_bytes, (unsigned char* buf, int num), (buf, num), 0)

}  // extern "C"
