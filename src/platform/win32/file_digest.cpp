// The system's CNG hashing (BCrypt), which uses the processor's SHA instructions where it has
// them, as OpenSSL does on Linux: Qt's portable SHA-256 takes seven times as long (1.8 s against
// 0.26 s for small.en's 488 MB file there).
#include "file_digest.h"

#include "../file_blocks.h"
#include "windows_api.h"

#include <bcrypt.h>
#include <memory>
#include <stdexcept>

namespace talvoro {
namespace {

struct AlgorithmCloser {
    void operator()(void* alg) const { BCryptCloseAlgorithmProvider(static_cast<BCRYPT_ALG_HANDLE>(alg), 0); }
};
struct HashDestroyer {
    void operator()(void* hash) const { BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(hash)); }
};

void check(NTSTATUS status, const char* step)
{
    if (!BCRYPT_SUCCESS(status))
        throw std::runtime_error(QStringLiteral("the system's SHA-256 failed (%1: 0x%2)")
                                     .arg(QLatin1String(step))
                                     .arg(static_cast<unsigned long>(status), 8, 16, QLatin1Char('0'))
                                     .toStdString());
}

}  // namespace

QString file_sha256_hex(const QString& path)
{
    BCRYPT_ALG_HANDLE alg_handle = nullptr;
    check(BCryptOpenAlgorithmProvider(&alg_handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0), "open");
    const std::unique_ptr<void, AlgorithmCloser> alg(alg_handle);
    BCRYPT_HASH_HANDLE hash_handle = nullptr;
    // No object buffer: the system allocates the hash object and frees it with the hash.
    check(BCryptCreateHash(alg_handle, &hash_handle, nullptr, 0, nullptr, 0, 0), "create");
    const std::unique_ptr<void, HashDestroyer> hash(hash_handle);
    read_file_blocks(path, [&](const char* data, qint64 n) {
        check(BCryptHashData(hash_handle, reinterpret_cast<PUCHAR>(const_cast<char*>(data)), static_cast<ULONG>(n), 0),
              "hash");
    });
    unsigned char digest[32];
    check(BCryptFinishHash(hash_handle, digest, sizeof digest, 0), "finish");
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), sizeof digest).toHex());
}

}  // namespace talvoro
