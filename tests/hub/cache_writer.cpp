// Fetches one file of a hub repository into the cache that HF_HUB_CACHE names, from the hub that
// HF_ENDPOINT names, as the program does: the other process of shared_cache_test.
//   cache_writer REPO FILE
// Prints the local path, or the failure, and exits 0 or 1.
#include "hub_client.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: cache_writer REPO FILE\n");
        return 2;
    }
    try {
        const QString path = talvoro::hub::download_file(QString::fromUtf8(argv[1]), QString::fromUtf8(argv[2]));
        std::printf("%s\n", path.toUtf8().constData());
        return 0;
    } catch (const std::exception& e) {
        std::printf("failed: %s\n", e.what());
        return 1;
    }
}
