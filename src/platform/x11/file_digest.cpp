// OpenSSL's libcrypto uses the processor's SHA instructions where it has them: small.en's 488 MB
// file is hashed in 0.26 s here (1.9 GB/s), against 1.8 s with Qt's portable SHA-256
// (bench/file_check_bench, one core at a machine load of 5 on 15).
#include "file_digest.h"

#include "../file_blocks.h"

#include <memory>
#include <openssl/evp.h>
#include <stdexcept>

namespace talvoro {
namespace {

struct DigestDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

void check(int ok)
{
    if (ok != 1)
        throw std::runtime_error("the SHA-256 digest failed");
}

}  // namespace

QString file_sha256_hex(const QString& path)
{
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx(EVP_MD_CTX_new());
    if (!ctx)
        throw std::runtime_error("the SHA-256 digest is not available");
    check(EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr));
    read_file_blocks(path, [&](const char* data, qint64 n) {
        check(EVP_DigestUpdate(ctx.get(), data, static_cast<std::size_t>(n)));
    });
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    check(EVP_DigestFinal_ex(ctx.get(), digest, &length));
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)).toHex());
}

}  // namespace talvoro
