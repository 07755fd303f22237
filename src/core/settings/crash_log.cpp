#include "crash_log.h"

#include "process_hooks.h"
#include "thread_name.h"

#include "talvoro.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define TALVORO_HAVE_CXXABI 1
#endif
#if __has_include(<execinfo.h>)
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#define TALVORO_HAVE_EXECINFO 1
#endif

namespace talvoro {
namespace {

// Gives "std::runtime_error" for "St13runtime_error"; a name that cannot be demangled comes back
// unchanged. The buffer comes from malloc, so it must go back through free.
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
        // The exception is caught by reference, so typeid gives the thrown class, not
        // std::exception.
        kind = demangle(typeid(e).name());
        message = QString::fromUtf8(e.what());
    } catch (...) {
        kind = QStringLiteral("unknown exception");
#ifdef TALVORO_HAVE_CXXABI
        // Names a thrown type that has no std::exception base, such as "int" for `throw 5`.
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
        // A write may take only part of the text, so the loop goes on from there; an error drops
        // the rest.
        if (n <= 0)
            return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

// "YYYY-MM-DDTHH:MM:SSZ" for `t`, without the C library's time functions, which a signal handler
// may not call.
void utc_text(std::time_t t, char out[21])
{
    long long days = static_cast<long long>(t) / 86400;
    long long rest = static_cast<long long>(t) % 86400;
    // Division rounds toward zero, so times before 1970 need a correction: t = -1 gives day 0 and
    // rest -1, which become day -1 and 86399, or 23:59:59 on 1969-12-31.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Days since 1970-01-01 to a civil date (proleptic Gregorian calendar).
    days += 719468;
    // The shifted count starts at 0000-03-01, which puts the leap day at the end of each counted
    // year; an era is 400 years, or 146097 days. For t = 0: days 719468, era 4, doe 135080, yoe
    // 369, doy 306, mp 10. That is day 1 of month 1, and since January belongs to the next civil
    // year, 369 + 1600 + 1 = 1970.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    const long long fields[] = {year, month, day, rest / 3600, rest / 60 % 60, rest % 60};
    const int widths[] = {4, 2, 2, 2, 2, 2};
    const char after[] = {'-', '-', 'T', ':', ':', 'Z'};
    int at = 0;
    for (int f = 0; f < 6; ++f) {
        long long v = fields[f];
        // Fills each field from its last digit back, which keeps leading zeros. Fourteen digits,
        // six separators and the final zero byte take exactly 21 bytes.
        for (int k = widths[f] - 1; k >= 0; --k) {
            out[at + k] = static_cast<char>('0' + v % 10);
            v /= 10;
        }
        at += widths[f];
        out[at++] = after[f];
    }
    out[at] = '\0';
}

// The fds the report goes to, kept for a fault while the stack is walked.
int g_report_fds[2] = {-1, -1};
// The thread whose fault is being reported; 0 while none is.
volatile sig_atomic_t g_reporting_thread = 0;

void write_to_report(const char* text)
{
    for (int fd : g_report_fds)
        if (fd >= 0)
            write_all(fd, text);
}

// `value` in `base` (10 or 16), into `out` (24 bytes are enough for 64 bits).
const char* number_text(unsigned long long value, unsigned base, char out[24])
{
    char* at = out + 23;
    *at = '\0';
    do {
        *--at = "0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0);
    return at;
}

const char* signal_name(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGSYS: return "SIGSYS";
    default: return "fatal signal";
    }
}

// The part of the report that needs nothing of the faulting thread's stack: kind, signal, time,
// thread and fault address. Written before the walk, which reads that stack and may fault itself.
void write_fixed_part(int sig, const siginfo_t* info)
{
    char when[21];
    utc_text(std::time(nullptr), when);
    char number[24];
    write_to_report("=== ");
    write_to_report(when);
    write_to_report(" ===\nKind: fatal signal\nMessage: ");
    write_to_report(signal_name(sig));
    write_to_report("\nThread: ");
    write_to_report(number_text(static_cast<unsigned long long>(thread_number()), 10, number));
    char name[17] = {};
    if (thread_name_of_caller(name, sizeof name)) {
        write_to_report(" (");
        write_to_report(name);
        write_to_report(")");
    }
    if (info && (sig == SIGSEGV || sig == SIGBUS)) {
        write_to_report("\nAddress: 0x");
        write_to_report(number_text(reinterpret_cast<std::uintptr_t>(info->si_addr), 16, number));
    }
    write_to_report("\nStack:\n");
}

[[noreturn]] void finish_report()
{
    write_to_report("\n");
    if (g_report_fds[0] >= 0)
        ::close(g_report_fds[0]);
    std::_Exit(1);
}

// Runs with the signal left unblocked (SA_NODEFER): a fault inside the walk comes back here and
// ends the report instead of killing the process with the report half written.
void on_fatal_signal(int sig, siginfo_t* info, void*)
{
    const long thread = thread_number();
    if (g_reporting_thread != 0) {
        if (g_reporting_thread == static_cast<sig_atomic_t>(thread)) {
            write_to_report("  (the stack could not be read any further)\n");
            finish_report();
        }
        for (;;)
            ::pause();  // another thread's report is being written; it ends the process
    }
    g_reporting_thread = static_cast<sig_atomic_t>(thread);
    ::mkdir(g_log_dir, 0700);
    g_report_fds[0] = ::open(g_log_file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    g_report_fds[1] = 2;
    write_fixed_part(sig, info);
    void* frames[64];
    const int depth = backtrace(frames, 64);
    for (int fd : g_report_fds)
        if (fd >= 0)
            backtrace_symbols_fd(frames, depth, fd);
    finish_report();
}

// Every thread needs a stack of its own for the handler: a thread that ran out of stack (deep
// recursion) has none left to run it on. Freed when the thread ends.
constexpr std::size_t SIGNAL_STACK_BYTES = 256 * 1024;

struct SignalStack {
    void* memory = nullptr;
    SignalStack()
    {
        memory = std::malloc(SIGNAL_STACK_BYTES);
        if (!memory)
            return;
        stack_t stack{};
        stack.ss_sp = memory;
        stack.ss_size = SIGNAL_STACK_BYTES;
        if (::sigaltstack(&stack, nullptr) != 0) {
            std::free(memory);
            memory = nullptr;
        }
    }
    ~SignalStack()
    {
        if (!memory)
            return;
        // The stack is switched off before it is freed, or a late signal would run on freed
        // memory.
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        std::free(memory);
    }
    SignalStack(const SignalStack&) = delete;
    SignalStack& operator=(const SignalStack&) = delete;
};

void give_thread_a_signal_stack()
{
    thread_local SignalStack stack;
    (void)stack;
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
    give_thread_a_signal_stack();
    struct sigaction action{};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_ONSTACK | SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS})
        ::sigaction(sig, &action, nullptr);
}
#else
void give_thread_a_signal_stack() {}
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
    // The strings share one block with the array, so a single free releases them all.
    std::free(symbols);
    return out;
#else
    const QString stack = native_call_stack();
    return stack.isEmpty() ? QStringLiteral("  (no call stack on this platform)\n") : stack;
#endif
}

void write_crash_report(const QString& kind, const QString& message, const QString& stack)
{
    // One arg() call fills all four places in a single pass, so a "%1" inside the message stays as
    // text.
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
    // The stack here is the reporting code's, since the throw has already been unwound.
    write_crash_report(kind, message, current_stack());
}

void report_crashes_on_this_thread()
{
    give_thread_a_signal_stack();
}

void install_crash_hook()
{
    std::set_terminate(on_terminate);
    install_signal_handlers();
    install_native_crash_handler(crash_log_path());
}

}  // namespace talvoro
