// The Debian package as a user installs it: unpacked into a throwaway root, its files are where
// the desktop looks for them, its entries pass the desktop's validators, its Depends name the
// libraries the program links, lintian finds no errors, and the installed program runs.
#include "deb_support.h"
#include "icons.h"
#include "speech_test_support.h"
#include "test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace talvoro;

namespace {

using test::run;
using test::ToolRun;

const QString APP_ID = test::app_id();
const QString VERSION = test::project_version();
const QString DEB = test::deb_file();

class DebPackage : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(temp.isValid());
        QString why;
        root = test::unpack_deb(temp.path(), &why);
        ASSERT_FALSE(root.isEmpty()) << why.toStdString();
    }
    static QString installed(const QString& path) { return QDir(root).filePath(path); }
    static QString field(const QString& name)
    {
        return run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), DEB, name}).out.trimmed();
    }
    // Skips when a validator is missing; scripts/install_deps.sh installs each.
    static QString tool(const char* name)
    {
        return QStandardPaths::findExecutable(QString::fromLatin1(name));
    }

    static inline QTemporaryDir temp;
    static inline QString root;
};

TEST_F(DebPackage, FilesAreWhereTheDesktopLooksForThem)
{
    const QString doc = QStringLiteral("usr/share/doc/talvoro/");
    const QStringList files = {
        QStringLiteral("usr/share/applications/%1.desktop").arg(APP_ID),
        QStringLiteral("usr/share/metainfo/%1.metainfo.xml").arg(APP_ID),
        QStringLiteral("usr/share/icons/hicolor/scalable/apps/%1.svg").arg(APP_ID),
        QStringLiteral("usr/share/man/man1/talvoro.1.gz"),
        doc + QStringLiteral("copyright"),
        doc + QStringLiteral("changelog.gz"),
        doc + QStringLiteral("licenses/Qt-NOTICE.txt"),
        doc + QStringLiteral("licenses/Qt.txt"),
        doc + QStringLiteral("licenses/libcurl.txt"),
        doc + QStringLiteral("licenses/PortAudio.txt"),
        doc + QStringLiteral("licenses/whisper.cpp.txt"),
        doc + QStringLiteral("licenses/llama.cpp.txt"),
    };
    for (const QString& file : files) {
        const QFileInfo info(installed(file));
        EXPECT_TRUE(info.isFile() && info.size() > 0) << file.toStdString();
    }
    const QFileInfo binary(installed(QStringLiteral("usr/bin/talvoro")));
    EXPECT_TRUE(binary.isFile() && binary.isExecutable());
    for (const int size : ICON_SIZES) {
        const QString png = QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(APP_ID);
        EXPECT_EQ(QImage(installed(png)).size(), QSize(size, size)) << png.toStdString();
    }
    // Nothing outside /usr, and no build-tree leftovers.
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"usr"});
}

TEST_F(DebPackage, EntriesPassTheDesktopsValidators)
{
    const QString desktop = installed(QStringLiteral("usr/share/applications/%1.desktop").arg(APP_ID));
    const QString metainfo = installed(QStringLiteral("usr/share/metainfo/%1.metainfo.xml").arg(APP_ID));
    const QString desktop_validate = tool("desktop-file-validate");
    const QString appstreamcli = tool("appstreamcli");
    if (desktop_validate.isEmpty() || appstreamcli.isEmpty())
        GTEST_SKIP() << "needs desktop-file-validate (desktop-file-utils) and appstreamcli (appstream)";
    const ToolRun entry = run(desktop_validate, {desktop});
    EXPECT_EQ(entry.code, 0) << entry.out.toStdString();
    EXPECT_EQ(entry.out, QString()) << "hints from the validator";
    const ToolRun data = run(appstreamcli, {QStringLiteral("validate"), QStringLiteral("--no-net"), metainfo});
    EXPECT_EQ(data.code, 0) << data.out.toStdString();
    // The tree as a whole: the data's launchable names a menu entry that is there, with its icon.
    const ToolRun tree = run(appstreamcli, {QStringLiteral("validate-tree"), QStringLiteral("--no-net"), root});
    EXPECT_EQ(tree.code, 0) << tree.out.toStdString();

    // The entry starts the installed program and shows the installed icon.
    const QString text = QString::fromUtf8(test::read_file(desktop));
    for (const QString& line : {QStringLiteral("Exec=talvoro"), QStringLiteral("Icon=") + APP_ID,
                                QStringLiteral("Categories=Utility;Accessibility;"),
                                QStringLiteral("StartupNotify=false"), QStringLiteral("X-GNOME-UsesNotifications=true")})
        EXPECT_TRUE(text.split(QLatin1Char('\n')).contains(line)) << line.toStdString();
    const QString appdata = QString::fromUtf8(test::read_file(metainfo));
    EXPECT_TRUE(appdata.contains(QStringLiteral("<launchable type=\"desktop-id\">%1.desktop</launchable>").arg(APP_ID)));
    EXPECT_TRUE(appdata.contains(QStringLiteral("<release version=\"%1\"").arg(VERSION)));
}

TEST_F(DebPackage, ControlNamesTheLinkedLibrariesAndTheVersion)
{
    EXPECT_EQ(field(QStringLiteral("Package")), QStringLiteral("talvoro"));
    EXPECT_EQ(field(QStringLiteral("Version")), VERSION);
    EXPECT_EQ(field(QStringLiteral("Architecture")), QStringLiteral("amd64"));
    EXPECT_EQ(QFileInfo(DEB).fileName(), QStringLiteral("talvoro_%1_amd64.deb").arg(VERSION));
    const QString depends = field(QStringLiteral("Depends"));
    for (const char* library : {"libqt6core6", "libqt6widgets6", "libqt6network6", "libcurl4", "libportaudio2",
                                "libx11-6", "libxtst6", "libc6"})
        EXPECT_TRUE(depends.contains(QRegularExpression(QStringLiteral("(^|, )%1( |,|$)").arg(library))))
            << library << " in " << depends.toStdString();
    // The engines are inside the program, not dependencies.
    EXPECT_FALSE(depends.contains(QRegularExpression(QStringLiteral("ggml|whisper|llama")))) << depends.toStdString();
}

TEST_F(DebPackage, LintianFindsNoErrors)
{
    const QString lintian = tool("lintian");
    if (lintian.isEmpty())
        GTEST_SKIP() << "needs lintian";
    const ToolRun r = run(lintian, {DEB});
    EXPECT_EQ(r.code, 0) << r.out.toStdString();
    for (const QString& line : r.out.split(QLatin1Char('\n')))
        EXPECT_FALSE(line.startsWith(QStringLiteral("E: "))) << line.toStdString();
}

TEST_F(DebPackage, InstalledProgramPassesTheSelftest)
{
    const QByteArray model = test::test_model_bytes(QStringLiteral("for-tests-ggml-tiny.en.bin"));
    const QByteArray vad = test::test_model_bytes(QStringLiteral("for-tests-silero-v6.2.0-ggml.bin"));
    if (model.isEmpty() || vad.isEmpty())
        GTEST_SKIP() << test::NO_TEST_MODELS;
    const QString binary = installed(QStringLiteral("usr/bin/talvoro"));
    const test::TempAppData appdata;
    QTemporaryDir cache;
    test::seed_cache(cache.path(), QStringLiteral("ggerganov/whisper.cpp"), QStringLiteral("ggml-tiny.en.bin"), model);
    test::seed_cache(cache.path(), QStringLiteral("ggml-org/whisper-vad"), QStringLiteral("ggml-silero-v6.2.0.bin"), vad);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("APPDATA"), appdata.base());
    env.insert(QStringLiteral("HF_HUB_CACHE"), cache.path());
    env.insert(QStringLiteral("HF_HUB_OFFLINE"), QStringLiteral("1"));
    env.remove(QStringLiteral("HF_ENDPOINT"));
    env.remove(QStringLiteral("DISPLAY"));

    const ToolRun version = run(binary, {QStringLiteral("--version")}, env);
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, QStringLiteral("Talvoro %1\n").arg(VERSION));

    const ToolRun selftest = run(binary, {QStringLiteral("--selftest")}, env);
    EXPECT_EQ(selftest.code, 0) << selftest.out.toStdString();
    EXPECT_EQ(test::read_file(appdata.settings_dir() + QStringLiteral("/selftest.log")).toStdString(),
              "OK cuda=False device=cpu compute=int8 out='' llama_cpp=imported (model not cached)\n");
}

TEST_F(DebPackage, DocsNameEveryShippedComponent)
{
    const QString doc = installed(QStringLiteral("usr/share/doc/talvoro/"));
    const QString copyright = QString::fromUtf8(test::read_file(doc + QStringLiteral("copyright")));
    EXPECT_TRUE(copyright.startsWith(QStringLiteral("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")));
    for (const char* part : {"Files: *\n", "Files: whisper.cpp/*\n", "Files: llama.cpp/*\n", "\nLicense: Expat\n Permission is hereby granted"})
        EXPECT_TRUE(copyright.contains(QString::fromLatin1(part))) << part;
    const QString qt = QString::fromUtf8(test::read_file(doc + QStringLiteral("licenses/Qt-NOTICE.txt")));
    EXPECT_TRUE(qt.contains(QStringLiteral("GNU Lesser General Public License version 3")));
    EXPECT_TRUE(qt.contains(QStringLiteral("apt-get source qt6-base"))) << qt.toStdString();
    for (const char* engine : {"whisper.cpp", "llama.cpp"})
        EXPECT_TRUE(test::read_file(doc + QStringLiteral("licenses/%1.txt").arg(QLatin1String(engine))).startsWith("MIT License"))
            << engine;
    const ToolRun changelog = run(QStringLiteral("gzip"), {QStringLiteral("-dc"), doc + QStringLiteral("changelog.gz")});
    EXPECT_TRUE(changelog.out.startsWith(QStringLiteral("talvoro (%1) ").arg(VERSION))) << changelog.out.toStdString();
}

}  // namespace
