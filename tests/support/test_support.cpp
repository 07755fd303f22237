#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

namespace talvoro::test {

TempAppData::TempAppData()
{
    if (qEnvironmentVariableIsSet("APPDATA"))
        _saved = qgetenv("APPDATA");
    qputenv("APPDATA", _dir.path().toUtf8());
}

TempAppData::~TempAppData()
{
    if (_saved)
        qputenv("APPDATA", *_saved);
    else
        qunsetenv("APPDATA");
}

QString TempAppData::settings_dir() const
{
    return QDir(_dir.path()).filePath(QStringLiteral("Talvoro"));
}

static QString file_in_env_dir(const char* var, const QString& name)
{
    const QString dir = qEnvironmentVariable(var);
    if (dir.isEmpty())
        return {};
    const QString path = QDir(dir).filePath(name);
    return QFile::exists(path) ? path : QString();
}

QString test_model(const QString& name) { return file_in_env_dir("TALVORO_TEST_MODELS", name); }
QString test_data(const QString& name) { return file_in_env_dir("TALVORO_TEST_DATA", name); }

QByteArray read_file(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return f.readAll();
}

void write_file(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

}  // namespace talvoro::test
