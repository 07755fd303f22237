// Adds dictations to a history file without end, printing each count once it is stored, so a
// test can kill it at an arbitrary point of a save.
//   history_writer <path>
#include "history.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    talvoro::History history(QString::fromLocal8Bit(argv[1]));
    // Long texts make every save take a while, so kills often land inside one.
    const QString filler = QString(2000, QChar(u'x')) + QStringLiteral(" caf\u00e9 \"quoted\"\n");
    for (long i = 0;; ++i) {
        history.add(QStringLiteral("dictation %1 ").arg(i) + filler);
        std::printf("%ld\n", i);
        std::fflush(stdout);
    }
}
