// On a headless X desktop with a tray host: the tray icon in each colour, the listening pill
// while recording and while transcribing, and the three windows, each saved as a PNG under the
// build folder (TALVORO_SCREENSHOTS) and checked: the icon shows its state's colour, the pill
// its shapes, and no control of a window is cut off or lies over another at 100 % scaling.
#include "controller_fixture.h"
#include "history.h"
#include "history_window.h"
#include "icons.h"
#include "main_window.h"
#include "overlay.h"
#include "settings_window.h"
#include "test_support.h"
#include "tray.h"
#include "ui_support.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSystemTrayIcon>
#include <QWindow>
#include <cmath>
#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::test;

namespace {

// The widgets of the fixture need the application before they are made.
const auto* const APP = ::testing::AddGlobalTestEnvironment(new UiAppEnvironment);

QString shot_path(const QString& name)
{
    const QString dir = QStringLiteral(TALVORO_SCREENSHOTS);
    QDir().mkpath(dir);
    return QDir(dir).filePath(name + ".png");
}

void save(const QImage& image, const QString& name)
{
    const QString path = shot_path(name);
    ASSERT_TRUE(image.save(path)) << path.toStdString();
    std::printf("[screenshot] %s\n", qPrintable(path));
}

// How many pixels of `image` are within `tolerance` of `color`.
int count_near(const QImage& image, const QColor& color, int tolerance = 24)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += (std::abs(c.red() - color.red()) <= tolerance && std::abs(c.green() - color.green()) <= tolerance &&
                  std::abs(c.blue() - color.blue()) <= tolerance)
                     ? 1
                     : 0;
        }
    return n;
}

bool is_control(const QWidget* w)
{
    return qobject_cast<const QLabel*>(w) || qobject_cast<const QAbstractButton*>(w) ||
           qobject_cast<const QComboBox*>(w) || qobject_cast<const QLineEdit*>(w) ||
           qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QListWidget*>(w) ||
           qobject_cast<const QKeySequenceEdit*>(w);
}

// The part of `w` on screen (a scrolled control may be partly hidden), in global coordinates.
QRect shown_part(const QWidget* w)
{
    return w->visibleRegion().boundingRect().translated(w->mapToGlobal(QPoint(0, 0)));
}

// Controls of `window` that are cut off, smaller than they need, or lie over one another.
QStringList layout_problems(QWidget& window)
{
    QStringList problems;
    std::vector<std::pair<QWidget*, QRect>> controls;
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (!w->isVisible() || !is_control(w))
            continue;
        bool inner = false;  // a part of another control, such as a combo box's own line edit
        for (QWidget* p = w->parentWidget(); p && p != &window; p = p->parentWidget())
            inner = inner || is_control(p);
        if (inner)
            continue;
        // Inside a scroll area a control may lie outside the visible part, but never outside the
        // scrolled content.
        QWidget* frame = &window;
        for (QWidget* p = w->parentWidget(); p && p != &window; p = p->parentWidget()) {
            QWidget* viewport = p->parentWidget();
            auto* area = viewport ? qobject_cast<QScrollArea*>(viewport->parentWidget()) : nullptr;
            if (area && area->widget() == p)
                frame = p;
        }
        const QRect r(w->mapTo(frame, QPoint(0, 0)), w->size());
        const QString name = QStringLiteral("%1 '%2'").arg(
            QString::fromLatin1(w->metaObject()->className()),
            qobject_cast<QLabel*>(w) ? qobject_cast<QLabel*>(w)->text().left(30)
            : qobject_cast<QAbstractButton*>(w) ? qobject_cast<QAbstractButton*>(w)->text() : w->objectName());
        if (!frame->rect().contains(r))
            problems << name + " is cut off by the window";
        const QSize need = w->minimumSizeHint();
        if (w->width() < need.width() || w->height() < need.height())
            problems << QStringLiteral("%1 is %2x%3, needs %4x%5")
                            .arg(name).arg(w->width()).arg(w->height()).arg(need.width()).arg(need.height());
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->wordWrap() && label->heightForWidth(label->width()) > label->height())
                problems << name + " has wrapped lines that do not fit";
            if (!label->wordWrap() && label->textFormat() != Qt::RichText && !label->text().contains('<') &&
                label->fontMetrics().horizontalAdvance(label->text()) > label->contentsRect().width())
                problems << name + " is wider than its space";
        }
        controls.emplace_back(w, r);
    }
    for (std::size_t i = 0; i < controls.size(); ++i)
        for (std::size_t j = i + 1; j < controls.size(); ++j)
            if (shown_part(controls[i].first).intersects(shown_part(controls[j].first)))
                problems << QStringLiteral("%1 and %2 overlap")
                                .arg(QString::fromLatin1(controls[i].first->metaObject()->className()),
                                     QString::fromLatin1(controls[j].first->metaObject()->className()));
    return problems;
}

class ScreenshotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs an X display with a tray host (run through tests/support/desktop.sh --tray)";
        QDir().mkpath(appdata.settings_dir());
        config = leak(std::make_unique<Config>(QDir(appdata.settings_dir()).filePath("config.json")));
        controller = leak(std::make_unique<Controller>(*config, scripted_parts(script)));
    }

    // Shows `w`, waits until it is on screen and laid out, saves it and checks its layout.
    void shoot_window(QWidget& w, const QString& name)
    {
        ASSERT_TRUE(pump_until([&] { return w.isVisible() && w.windowHandle() && w.windowHandle()->isExposed(); }));
        pump_for(200);
        const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
        EXPECT_LE(w.frameGeometry().height(), avail.height()) << name.toStdString() << " is taller than the screen";
        EXPECT_LE(w.frameGeometry().width(), avail.width()) << name.toStdString() << " is wider than the screen";
        std::printf("[layout] %s: size %dx%d, minimum %dx%d, hint %dx%d, screen %dx%d\n", qPrintable(name), w.width(),
                    w.height(), w.minimumSizeHint().width(), w.minimumSizeHint().height(), w.sizeHint().width(),
                    w.sizeHint().height(), avail.width(), avail.height());
        save(w.grab().toImage(), name);
        const QStringList problems = layout_problems(w);
        EXPECT_TRUE(problems.isEmpty()) << name.toStdString() << ":\n" << problems.join('\n').toStdString();
    }

    TempAppData appdata;
    ScopedEnv autostart{"XDG_CONFIG_HOME", appdata.base()};
    std::shared_ptr<Script> script = std::make_shared<Script>();
    Config* config = nullptr;
    Controller* controller = nullptr;
};

TEST_F(ScreenshotTest, TrayIconInEachColour)
{
    ASSERT_TRUE(pump_until([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
        << "no tray host on this display";
    MainWindow home(*config, *controller);
    TrayApp tray(ui_app(), *config, *controller, &home, nullptr);
    ASSERT_TRUE(pump_until([&] { return tray.tray().geometry().width() > 0; })) << "the icon was never embedded";

    struct Step {
        const char* state;
        std::function<void()> drive;
    };
    const Step steps[] = {
        {"loading", [] {}},
        {"idle", [&] { emit controller->modelStatusChanged("ready"); }},
        {"recording", [&] { emit controller->statusChanged("recording"); }},
        {"transcribing", [&] { emit controller->statusChanged("transcribing"); }},
        {"enhancing", [&] { emit controller->statusChanged("enhancing"); }},
        {"error", [&] { emit controller->statusChanged("error"); }},
    };
    std::vector<QImage> shots;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.state);
        s.drive();
        ASSERT_EQ(tray.icon_state(), s.state);
        // The tray host repaints in its own time: grab until the new colour is there, or give up.
        const QColor wanted(state_color(s.state));
        QImage shot;
        pump_until([&] {
            shot = grab_screen(tray.tray().geometry());
            return count_near(shot, wanted) * 100 / (shot.width() * shot.height()) >= 25;
        });
        save(shot, QStringLiteral("tray-%1").arg(QLatin1String(s.state)));
        shots.push_back(shot);
        // The badge fills most of the icon: a good share of its pixels carry the state's colour.
        const int share = count_near(shot, QColor(state_color(s.state))) * 100 / (shot.width() * shot.height());
        EXPECT_GE(share, 25) << "only " << share << "% of the icon in " << state_color(s.state).toStdString();
        for (const auto& [other, color] : STATE_COLORS) {
            if (QLatin1String(other) == QLatin1String(s.state))
                continue;
            const int stray =
                count_near(shot, QColor(QString::fromLatin1(color)), 6) * 100 / (shot.width() * shot.height());
            EXPECT_LT(stray, 10) << other;
        }
    }
    // All six side by side, four times larger, for a look by eye.
    const int scale = 4;
    const QSize one = shots.front().size() * scale;
    QImage strip(one.width() * static_cast<int>(shots.size()), one.height(), QImage::Format_RGB32);
    QPainter p(&strip);
    for (std::size_t i = 0; i < shots.size(); ++i)
        p.drawImage(QPoint(static_cast<int>(i) * one.width(), 0),
                    shots[i].scaled(one, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    p.end();
    save(strip, "tray-all");
}

TEST_F(ScreenshotTest, OverlayWhileRecordingAndWhileTranscribing)
{
    double t = 0;
    ListeningOverlay overlay([&] {
        t += 0.35;
        return 0.15 + 0.12 * std::sin(t);
    });
    overlay.on_status("recording");
    ASSERT_TRUE(pump_until([&] { return overlay.windowHandle() && overlay.windowHandle()->isExposed(); }));
    ASSERT_TRUE(pump_until([&] { return overlay.levels().size() >= 30; }));
    QImage recording;
    pump_until([&] {
        recording = grab_screen(overlay.frameGeometry());
        return count_near(recording, ListeningOverlay::ACCENT, 30) > 400;
    });
    save(recording, "overlay-recording");
    QImage alpha(overlay.size(), QImage::Format_ARGB32);
    alpha.fill(Qt::transparent);
    overlay.render(&alpha, QPoint(), QRegion(), QWidget::RenderFlags());
    save(alpha, "overlay-recording-transparent");
    EXPECT_GT(count_near(recording, ListeningOverlay::DANGER, 30), 30);   // dot and cancel glyph
    EXPECT_GT(count_near(recording, ListeningOverlay::ACCENT, 30), 400);  // bars and insert button
    EXPECT_EQ(alpha.pixelColor(0, 0).alpha(), 0);

    overlay.on_status("transcribing");
    QImage busy;
    pump_until([&] {
        busy = grab_screen(overlay.frameGeometry());
        return count_near(busy, ListeningOverlay::DANGER, 30) < 5;
    });
    save(busy, "overlay-transcribing");
    EXPECT_GT(count_near(busy, ListeningOverlay::TEXT, 40), 30);   // the label
    EXPECT_GT(count_near(busy, ListeningOverlay::ACCENT, 30), 20); // the spinner
    EXPECT_LT(count_near(busy, ListeningOverlay::DANGER, 30), 5);  // no recording dot any more
}

TEST_F(ScreenshotTest, HomeWindowOnFirstRun)
{
    MainWindow home(*config, *controller);
    home.show_and_raise();
    shoot_window(home, "home-first-run");
    EXPECT_TRUE(home.welcome->isVisible());
    home.test_btn->click();  // model not ready: the red refusal shows in the test row
    shoot_window(home, "home-test-refused");
}

TEST_F(ScreenshotTest, SettingsWindow)
{
    SettingsWindow settings(*config);
    settings.show();
    shoot_window(settings, "settings");
    // The whole scrolled content as well, for a look at every row.
    auto* area = settings.findChild<QScrollArea*>();
    ASSERT_NE(area, nullptr);
    save(area->widget()->grab().toImage(), "settings-content");
    EXPECT_TRUE(settings.save_btn->isVisible());
    const QRect save_rect(settings.save_btn->mapTo(&settings, QPoint(0, 0)), settings.save_btn->size());
    EXPECT_TRUE(settings.rect().contains(save_rect));  // Save stays reachable below the scrolled part
}

TEST_F(ScreenshotTest, HistoryWindowWithEntries)
{
    History history(QDir(appdata.settings_dir()).filePath("history.json"));
    history.add("Short note.");
    history.add("Meeting moved to Thursday at three; bring the quarterly numbers and the draft of the customer "
                "letter so we can go through both.");
    history.add("First line\nsecond line after a spoken new line");
    HistoryWindow window(history);
    window.show_and_raise();
    shoot_window(window, "history");
    EXPECT_EQ(window.listing->count(), 3);
}

}  // namespace
