#include "crash_log.h"

#include "process_hooks.h"

#include "talvoro.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define TALVORO_HAVE_CXXABI 1
#endif
#if __has_include(<execinfo.h>)
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#define TALVORO_HAVE_EXECINFO 1
#endif

namespace talvoro {
namespace {

QString demangle(const char* name)
{
#ifdef TALVORO_HAVE_CXXABI
    int status = 0;
    char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status == 0 && plain) {
        QString out = QString::fromUtf8(plain);
        std::free(plain);
        return out;
    }
#endif
    return QString::fromUtf8(name);
}

void describe(std::exception_ptr failure, QString& kind, QString& message)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        kind = demangle(typeid(e).name());
        message = QString::fromUtf8(e.what());
    } catch (...) {
        kind = QStringLiteral("unknown exception");
#ifdef TALVORO_HAVE_CXXABI
        if (const std::type_info* t = abi::__cxa_current_exception_type())
            kind = demangle(t->name());
#endif
    }
}

[[noreturn]] void on_terminate()
{
    QString kind = QStringLiteral("terminate");
    QString message = QStringLiteral("std::terminate called without an active exception");
    if (std::exception_ptr failure = std::current_exception())
        describe(failure, kind, message);
    // No unwinding has happened yet, so this is the stack of the throw.
    write_crash_report(kind, message, current_stack());
    std::_Exit(1);
}

#ifdef TALVORO_HAVE_EXECINFO
// Filled at install time: a signal handler may not allocate.
char g_log_dir[4096];
char g_log_file[4096];

void write_all(int fd, const char* text)
{
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(fd, text, left);
        if (n <= 0)
            return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

void on_fatal_signal(int sig)
{
    const char* name = sig == SIGSEGV ? "SIGSEGV" : sig == SIGBUS ? "SIGBUS" : sig == SIGFPE ? "SIGFPE"
                       : sig == SIGILL ? "SIGILL" : "SIGABRT";
    void* frames[64];
    const int depth = backtrace(frames, 64);
    ::mkdir(g_log_dir, 0700);
    const int fds[] = {::open(g_log_file, O_WRONLY | O_CREAT | O_APPEND, 0600), 2};
    for (int fd : fds) {
        if (fd < 0)
            continue;
        write_all(fd, "=== crash ===\nKind: fatal signal\nMessage: ");
        write_all(fd, name);
        write_all(fd, "\nStack:\n");
        backtrace_symbols_fd(frames, depth, fd);
        write_all(fd, "\n");
    }
    if (fds[0] >= 0)
        ::close(fds[0]);
    std::_Exit(1);
}

void install_signal_handlers()
{
    const QByteArray dir = QFile::encodeName(QFileInfo(crash_log_path()).absolutePath());
    const QByteArray file = QFile::encodeName(crash_log_path());
    if (dir.size() >= static_cast<qsizetype>(sizeof g_log_dir) || file.size() >= static_cast<qsizetype>(sizeof g_log_file))
        return;
    std::memcpy(g_log_dir, dir.constData(), static_cast<size_t>(dir.size()) + 1);
    std::memcpy(g_log_file, file.constData(), static_cast<size_t>(file.size()) + 1);
    void* warm[1];
    backtrace(warm, 1);  // loads the unwinder now, not inside the handler
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        std::signal(sig, on_fatal_signal);
}
#else
void install_signal_handlers() {}
#endif

}  // namespace

QString crash_log_path()
{
    const QString appdata = qEnvironmentVariable("APPDATA");
    const QString base = appdata.isEmpty() ? QDir::homePath() : appdata;
    return QDir(base).filePath(QStringLiteral("%1/error.log").arg(QString::fromLatin1(APP_NAME)));
}

QString current_stack()
{
#ifdef TALVORO_HAVE_EXECINFO
    void* frames[64];
    const int depth = backtrace(frames, 64);
    char** symbols = backtrace_symbols(frames, depth);
    QString out;
    for (int i = 0; i < depth; ++i)
        out += QStringLiteral("  #%1 %2\n").arg(i).arg(symbols ? QString::fromLocal8Bit(symbols[i]) : QStringLiteral("?"));
    std::free(symbols);
    return out;
#else
    return QStringLiteral("  (no call stack on this platform)\n");
#endif
}

void write_crash_report(const QString& kind, const QString& message, const QString& stack)
{
    const QString report = QStringLiteral("=== %1 ===\nKind: %2\nMessage: %3\nStack:\n%4\n")
                               .arg(QDateTime::currentDateTime().toString(Qt::ISODate), kind, message, stack);
    const QByteArray bytes = report.toUtf8();
    try {
        const QString path = crash_log_path();
        if (QDir().mkpath(QFileInfo(path).absolutePath())) {
            QFile file(path);
            if (file.open(QIODevice::WriteOnly | QIODevice::Append))
                file.write(bytes);
        }
    } catch (...) {
        // The hook must never fail; the report still reaches standard error.
    }
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

void report_exception(std::exception_ptr failure)
{
    QString kind, message;
    describe(failure, kind, message);
    write_crash_report(kind, message, current_stack());
}

void install_crash_hook()
{
    std::set_terminate(on_terminate);
    install_signal_handlers();
    install_native_crash_handler(crash_log_path());
}

}  // namespace talvoro
