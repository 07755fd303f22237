#include "selftest.h"

#include "atomic_file.h"
#include "crash_log.h"
#include "enhancer.h"
#include "file_checks.h"
#include "model_checks.h"
#include "talvoro.h"
#include "transcriber.h"

#include <QDir>
#include <QFileInfo>
#include <exception>
#include <memory>
#include <stdexcept>
#include <typeinfo>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#endif

namespace talvoro {
namespace {

constexpr const char* SELFTEST_MODEL = "tiny.en";
// The llama.cpp library's name with its dot made an underscore.
constexpr const char* RUNTIME_FIELD = "llama_cpp";

bool is_printable(char32_t cp)
{
    // The plain space belongs to Separator_Space, so it has to be let through before the switch
    // rejects that category.
    if (cp == U' ')
        return true;
    switch (QChar::category(cp)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Separator_Space:
        return false;
    default:
        return true;
    }
}

QString hex_escape(char32_t cp)
{
    if (cp <= 0xff)
        return QStringLiteral("\\x%1").arg(static_cast<uint>(cp), 2, 16, QLatin1Char('0'));
    if (cp <= 0xffff)
        return QStringLiteral("\\u%1").arg(static_cast<uint>(cp), 4, 16, QLatin1Char('0'));
    return QStringLiteral("\\U%1").arg(static_cast<uint>(cp), 8, 16, QLatin1Char('0'));
}

QString type_name(const std::exception& e)
{
    const char* raw = typeid(e).name();
#if __has_include(<cxxabi.h>)
    int status = 0;
    // The demangler allocates its result with malloc, so it is copied into a QString and then
    // freed. When demangling fails, the raw name is reported instead.
    char* plain = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
    if (status == 0 && plain) {
        QString out = QString::fromUtf8(plain);
        std::free(plain);
        return out;
    }
#endif
    return QString::fromUtf8(raw);
}

// Every cached file that the self-test runs is hashed against its sum before it runs, whatever
// verdict is remembered: a damaged file fails the self-test, named, without the network. Files
// not cached yet are checked as they are downloaded.
void check_cached_files()
{
    std::vector<DamagedFile> damaged =
        damaged_model_files(QString::fromLatin1(SELFTEST_MODEL), QStringLiteral("int8"), true);
    const enhancer::ModelSpec& spec = enhancer::resolve();
    if (damaged.empty() && enhancer::is_cached(spec)) {
        const QString gguf = enhancer::_gguf_path(spec, true);
        if (const QString reason = hub::check_cached_file(gguf, true); !reason.isEmpty())
            damaged.push_back({gguf, reason});
    }
    if (!damaged.empty())
        throw std::runtime_error(QStringLiteral("the model file '%1' is damaged: %2")
                                     .arg(damaged.front().path, damaged.front().reason)
                                     .toStdString());
}

// A dictation's energy floor ends silence before the voice-activity model or the decoder runs,
// so the self-test runs both on the silence itself: the filter over it (which fails on a broken
// voice-activity file), then the decoder, as if the filter had let it through.
QString run_both_models(Transcriber& transcriber)
{
    const AudioBuffer silence(SAMPLE_RATE, 0.0f);
    transcriber.load();
    // Asked for only after load(). The shared pointer keeps the model alive through both steps
    // below.
    const std::shared_ptr<LoadedModel> model = transcriber.model();
    if (!model)
        throw std::runtime_error("the speech model did not load");
    const QString vad = model->vad_path ? *model->vad_path : fetch_vad_file();
    // The stretches found are not used; this step counts only through the exception it may throw.
    _speech_stretches(silence, vad, 1);
    return transcribe_speech(*model, silence, QStringLiteral("en"), QString(), 0);
}

QString run_checks()
{
    check_cached_files();
    Transcriber transcriber(QString::fromLatin1(SELFTEST_MODEL), QStringLiteral("cpu"), QStringLiteral("int8"));
    const QString out = run_both_models(transcriber);
    const std::optional<QString> enhanced = enhancer::selftest_enhancement();
    const QString note = enhanced ? QStringLiteral("enhanced=") + quoted_repr(*enhanced)
                                  : QStringLiteral("imported (model not cached)");
    return QStringLiteral("OK cuda=%1 device=%2 compute=%3 out=%4 %5=%6")
        .arg(cuda_available() ? QStringLiteral("True") : QStringLiteral("False"),
             transcriber.active_device().value_or(QString()), transcriber.active_compute().value_or(QString()),
             quoted_repr(out), QLatin1String(RUNTIME_FIELD), note);
}

void write_log(const QString& path, const QString& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    write_file_atomically(path, text.toUtf8());
}

}  // namespace

QString selftest_log_path()
{
    return QFileInfo(crash_log_path()).absoluteDir().filePath(QStringLiteral("selftest.log"));
}

QString quoted_repr(const QString& text)
{
    const bool has_single = text.contains(QLatin1Char('\''));
    const bool has_double = text.contains(QLatin1Char('"'));
    // Double quotes are chosen only when they save escaping: it's becomes "it's", while a text
    // with both kinds stays in single quotes and has its single quotes escaped.
    const QChar quote = (has_single && !has_double) ? QLatin1Char('"') : QLatin1Char('\'');
    QString out(quote);
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t cp = text.at(i).unicode();
        if (QChar::isHighSurrogate(cp) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        // Only the quote chosen above is escaped; the other kind passes through unchanged.
        if (cp == quote.unicode() || cp == U'\\')
            out += QLatin1Char('\\') + QChar(static_cast<char16_t>(cp));
        else if (cp == U'\n')
            out += QLatin1String("\\n");
        else if (cp == U'\r')
            out += QLatin1String("\\r");
        else if (cp == U'\t')
            out += QLatin1String("\\t");
        else if (cp < 0x20 || cp == 0x7f)
            out += hex_escape(cp);
        else if (cp < 0x7f)
            out += QChar(static_cast<char16_t>(cp));
        else if (!is_printable(cp))
            out += hex_escape(cp);
        else
            out += QString::fromUcs4(&cp, 1);
    }
    return out + quote;
}

int run_selftest()
{
    const QString path = selftest_log_path();
    QString report;
    try {
        const QString line = run_checks();
        // Inside the try on purpose: if the OK line cannot be written, the run counts as failed
        // and returns 1.
        write_log(path, line + QLatin1String(LINE_ENDING));
        return 0;
    } catch (const std::exception& e) {
        report = QStringLiteral("FAIL%1%2: %3%1").arg(QLatin1String(LINE_ENDING), type_name(e), QString::fromUtf8(e.what()));
    } catch (...) {
        report = QStringLiteral("FAIL%1unknown failure%1").arg(QLatin1String(LINE_ENDING));
    }
    // Taken after the exception has been caught, so it shows where the report is made, not where
    // the error was thrown.
    QString stack = current_stack();
    stack.replace(QLatin1String("\n"), QLatin1String(LINE_ENDING));
    report += QStringLiteral("Stack (at the report):%1%2").arg(QLatin1String(LINE_ENDING), stack);
    if (!report.endsWith(QLatin1String(LINE_ENDING)))
        report += QLatin1String(LINE_ENDING);
    // A report that cannot be written escapes to the crash hook.
    write_log(path, report);
    return 1;
}

}  // namespace talvoro
