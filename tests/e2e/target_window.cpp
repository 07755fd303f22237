// The application a user dictates into, for the end-to-end tests: one focused text field whose
// whole content is written to a file after every change, so a test sees exactly what arrived by
// paste or by typing. It can also hold a text on the clipboard (the user's own copy, which
// dictation must give back), log every text the clipboard takes, and take a screenshot of the
// whole screen.
//
//   talvoro_e2e_target --out FILE [--clipboard TEXT] [--clipboard-log FILE] [--key-log FILE]
//                      prints "ready {window id}" once it has the focus; the log gets one line
//                      per clipboard change, with line breaks and backslashes escaped; the key
//                      log one line per key event the text field receives: "press {key}" or
//                      "release {key}", {key} the toolkit's name of the key (auto-repeats too)
//   talvoro_e2e_target --screenshot FILE.png           saves the screen and exits
#include <QApplication>
#include <QClipboard>
#include <QCommandLineParser>
#include <QFile>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QScreen>
#include <QKeyEvent>
#include <QKeySequence>
#include <QTimer>
#include <cstdio>

namespace {

// Replaced in one step, so a reader never sees half a text.
bool write_text(const QString& path, const QString& text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(text.toUtf8());
    return file.commit();
}

// Logs every key event of the object it watches.
class KeyLog : public QObject {
public:
    explicit KeyLog(QString path) : _path(std::move(path)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            const auto* key = static_cast<QKeyEvent*>(event);
            QFile f(_path);
            if (f.open(QIODevice::Append))
                f.write(QStringLiteral("%1 %2\n")
                            .arg(event->type() == QEvent::KeyPress ? "press" : "release",
                                 QKeySequence(key->key()).toString(QKeySequence::PortableText))
                            .toUtf8());
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QString _path;
};

int screenshot(const QString& path)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || !screen->grabWindow(0).save(path)) {
        std::fprintf(stderr, "cannot save a screenshot to %s\n", qPrintable(path));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption out_opt("out", "file that receives the text", "file");
    const QCommandLineOption clip_opt("clipboard", "text to put on the clipboard", "text");
    const QCommandLineOption shot_opt("screenshot", "save the screen and exit", "file");
    const QCommandLineOption log_opt("clipboard-log", "file that gets every clipboard text", "file");
    const QCommandLineOption keys_opt("key-log", "file that gets every key event", "file");
    parser.addOptions({out_opt, clip_opt, shot_opt, log_opt, keys_opt});
    parser.process(app);

    if (parser.isSet(shot_opt))
        return screenshot(parser.value(shot_opt));
    if (!parser.isSet(out_opt)) {
        std::fprintf(stderr, "--out is required\n");
        return 2;
    }
    const QString out = parser.value(out_opt);
    if (!write_text(out, QString()))
        return 1;

    QPlainTextEdit edit;
    edit.setWindowTitle(QStringLiteral("talvoro-e2e-target"));
    edit.resize(600, 300);
    edit.move(640, 120);
    QObject::connect(&edit, &QPlainTextEdit::textChanged, [&] {
        if (!write_text(out, edit.toPlainText()))
            std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
    });
    KeyLog key_log(parser.value(keys_opt));
    if (parser.isSet(keys_opt))
        edit.installEventFilter(&key_log);
    edit.show();
    edit.activateWindow();
    edit.setFocus();

    if (parser.isSet(clip_opt))
        QGuiApplication::clipboard()->setText(parser.value(clip_opt));
    if (parser.isSet(log_opt)) {
        const QString log = parser.value(log_opt);
        QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, [log](QClipboard::Mode mode) {
            if (mode != QClipboard::Clipboard)
                return;
            QString text = QGuiApplication::clipboard()->text();
            text.replace('\\', "\\\\").replace('\n', "\\n");
            QFile f(log);
            if (f.open(QIODevice::Append))
                f.write((text + '\n').toUtf8());
        });
    }

    // Ready once the window is mapped and holds the focus; the id lets the test give the focus
    // back to it.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!edit.isActiveWindow()) {
            edit.activateWindow();
            return;
        }
        poll.stop();
        std::printf("ready %llu\n", static_cast<unsigned long long>(edit.winId()));
        std::fflush(stdout);
    });
    poll.start(50);
    return QApplication::exec();
}
