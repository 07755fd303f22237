#pragma once
// Shared test helpers: a private settings folder per test and the locations of test data.
#include <QString>
#include <QTemporaryDir>
#include <QByteArray>
#include <functional>
#include <optional>
#include <stdexcept>

#include <ostream>

// Readable values in test failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace talvoro::test {

// Sets (or, with no value, unsets) an environment variable for its lifetime.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<QByteArray>& value) : _name(name)
    {
        if (qEnvironmentVariableIsSet(name))
            _saved = qgetenv(name);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ScopedEnv(const char* name, const QByteArray& value) : ScopedEnv(name, std::optional<QByteArray>(value)) {}
    ScopedEnv(const char* name, const QString& value) : ScopedEnv(name, std::optional<QByteArray>(value.toUtf8())) {}
    ~ScopedEnv()
    {
        if (_saved)
            qputenv(_name, *_saved);
        else
            qunsetenv(_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* _name;
    std::optional<QByteArray> _saved;
};

// Points APPDATA (the settings folder's base) at a fresh temporary folder for its lifetime.
class TempAppData {
public:
    TempAppData();
    ~TempAppData();
    QString base() const { return _dir.path(); }
    QString settings_dir() const;  // base()/Talvoro

private:
    QTemporaryDir _dir;
    std::optional<QByteArray> _saved;
};

// A file of the test models (TALVORO_TEST_MODELS: Whisper models of every size without weights and
// the Silero voice-activity model, made by support/make_test_models.sh), or empty when it is
// missing: skip the test then, with this reason.
QString test_model(const QString& name);
inline constexpr const char* NO_TEST_MODELS =
    "no test models in TALVORO_TEST_MODELS: the make_test_models test could not reach the model hub or the package registry";
// A file the engine build ships for tests (jfk.wav, ...), or empty.
QString test_data(const QString& name);

QByteArray read_file(const QString& path);

// The message of the exception that `f` throws, or an empty string when it throws none.
inline QString what(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}
void write_file(const QString& path, const QByteArray& bytes);

}  // namespace talvoro::test
