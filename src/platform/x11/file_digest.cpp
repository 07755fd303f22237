// OpenSSL's libcrypto uses the processor's SHA instructions where it has them: small.en's 488 MB
// file is hashed in 0.26 s here (1.9 GB/s), against 1.8 s with Qt's portable SHA-256
// (bench/file_check_bench, one core at a machine load of 5 on 15).
#include "file_digest.h"

#include <QFile>
#include <memory>
#include <openssl/evp.h>
#include <stdexcept>
#include <vector>

namespace talvoro {
namespace {

struct DigestDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

[[noreturn]] void cannot_read(const QString& path, const QString& why)
{
    throw std::runtime_error(QStringLiteral("cannot read '%1': %2").arg(path, why).toStdString());
}

}  // namespace

QString file_sha256_hex(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        cannot_read(path, f.errorString());
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("the SHA-256 digest is not available");
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const qint64 n = f.read(buffer.data(), static_cast<qint64>(buffer.size()));
        if (n < 0)
            cannot_read(path, f.errorString());
        if (n == 0)
            break;
        if (EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n)) != 1)
            throw std::runtime_error("the SHA-256 digest failed");
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
        throw std::runtime_error("the SHA-256 digest failed");
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)).toHex());
}

}  // namespace talvoro
