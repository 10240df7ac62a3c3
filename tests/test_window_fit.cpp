// Every window fits its text with the fonts of this machine: no label, button or chooser smaller
// than it asks to be, no two widgets of one layout on top of each other, the title whole, and no
// window wider than its content needs or than a small screen. Run once as is and once with
// QT_SCALE_FACTOR=1.25.

#include "common/tool_frame.h"
#include "converter/converter_window.h"
#include "core/port_list.h"
#include "dsp_updater/dsp_updater_window.h"
#include "firmware_updater/firmware_updater_window.h"
#include "librarian/librarian_window.h"
#include "support/scripted_prompts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

using namespace kv;

namespace {
bool managedBy(const QLayout* layout, const QWidget* widget) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == widget || (item->layout() && managedBy(item->layout(), widget)))
            return true;
    }
    return false;
}

QString describe(const QWidget* w) {
    QString text;
    if (auto* label = qobject_cast<const QLabel*>(w))
        text = label->text().left(30);
    else if (auto* button = qobject_cast<const QAbstractButton*>(w))
        text = button->text();
    else if (auto* combo = qobject_cast<const QComboBox*>(w))
        text = combo->currentText();
    return QStringLiteral("%1 \"%2\"").arg(QLatin1String(w->metaObject()->className()), text);
}

using Maker = std::function<std::unique_ptr<QWidget>(kv::Prompts&)>;
const QStringList longPorts{"/dev/ttyUSB0", "/dev/serial/by-id/usb-Kestova_Pedal_0001-if00-port0"};
// What the system lists when a window is made.
QStringList ports = longPorts;
} // namespace

Q_DECLARE_METATYPE(Maker)

class TestWindowFit : public QObject {
    Q_OBJECT
  private slots:
    void fitsItsText_data() {
        QTest::addColumn<Maker>("make");
        QTest::addColumn<QSize>("drawnFor"); // the size the window was drawn for, where it has one
        QTest::newRow("librarian") << Maker([](kv::Prompts& p) {
            return std::make_unique<LibrarianWindow>(p, [] { return ports; });
        }) << QSize();
        QTest::newRow("DSP updater") << Maker([](kv::Prompts& p) {
            return std::make_unique<DspUpdaterWindow>(p, [] { return ports; });
        }) << QSize(600, 160);
        QTest::newRow("converter")
            << Maker([](kv::Prompts& p) { return std::make_unique<ConverterWindow>(p); })
            << QSize();
        QTest::newRow("firmware updater") << Maker([](kv::Prompts& p) {
            return std::make_unique<FirmwareUpdaterWindow>(p, [] { return ports; });
        }) << QSize(450, 130);
    }

    void fitsItsText() {
        QFETCH(Maker, make);
        QFETCH(QSize, drawnFor);
        ScriptedPrompts prompts;
        const auto forget = qScopeGuard([] {
            kv::setGivenPorts({});
            ports = longPorts;
        });
        // A port given on the command line is described in the chooser's drop-down, not in its
        // box, so it leaves the window as wide as the same port listed by the system.
        auto widthWith = [&](const QStringList& listed, const QStringList& given) {
            ports = listed;
            kv::setGivenPorts(given);
            const std::unique_ptr<QWidget> w = make(prompts);
            w->show();
            return QTest::qWaitForWindowExposed(w.get()) ? w->width() : -1;
        };
        QCOMPARE(widthWith({}, {"/dev/pts/7"}), widthWith({"/dev/pts/7"}, {}));

        ports = longPorts;
        kv::setGivenPorts({"/dev/pts/7"});
        const std::unique_ptr<QWidget> window = make(prompts);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        if (drawnFor.isValid()) {
            QVERIFY2(
                window->width() >= drawnFor.width() && window->height() >= drawnFor.height(),
                qPrintable(QStringLiteral("%1x%2").arg(window->width()).arg(window->height())));
        }
        QCOMPARE(window->minimumSize(), window->maximumSize());
        QVERIFY2(window->width() >= kv::titleBarWidth(window->windowTitle()),
                 qPrintable(QStringLiteral("%1 wide, the title needs %2")
                                .arg(window->width())
                                .arg(kv::titleBarWidth(window->windowTitle()))));
        // A 1,600-pixel screen at scale 1.25 is 1,280 pixels wide to the window.
        QVERIFY2(window->width() <= 1280, qPrintable(QStringLiteral("%1 wide at scale %2")
                                                         .arg(window->width())
                                                         .arg(window->devicePixelRatioF())));

        QStringList faults;
        const QList<QWidget*> widgets = window->findChildren<QWidget*>();
        for (QWidget* w : widgets) {
            if (!w->isVisible() || w->window() != window.get())
                continue;
            if (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) ||
                qobject_cast<QComboBox*>(w)) {
                const QSize hint = w->sizeHint();
                const int neededHeight =
                    w->hasHeightForWidth() ? w->heightForWidth(w->width()) : hint.height();
                const int neededWidth =
                    w->hasHeightForWidth() ? w->minimumSizeHint().width() : hint.width();
                if (w->width() < neededWidth || w->height() < neededHeight)
                    faults << QStringLiteral("%1 is %2x%3, needs %4x%5")
                                  .arg(describe(w))
                                  .arg(w->width())
                                  .arg(w->height())
                                  .arg(neededWidth)
                                  .arg(neededHeight);
            }
            // Inside the window, and clear of every other widget of its layout.
            QWidget* parent = w->parentWidget();
            if (!parent || !parent->layout() || !managedBy(parent->layout(), w))
                continue;
            if (!parent->rect().contains(w->geometry()))
                faults << QStringLiteral("%1 reaches out of its parent").arg(describe(w));
            for (QWidget* other : widgets) {
                if (other == w || other->parentWidget() != parent || !other->isVisible() ||
                    !managedBy(parent->layout(), other) || other < w)
                    continue;
                if (w->geometry().intersects(other->geometry()))
                    faults << QStringLiteral("%1 overlaps %2").arg(describe(w), describe(other));
            }
        }
        QVERIFY2(faults.isEmpty(),
                 qPrintable(QStringLiteral("scale %1: ").arg(window->devicePixelRatioF()) +
                            faults.join(QStringLiteral("; "))));
    }

    // The librarian's status row says how an action ended, however long that is, without making
    // the window wider: the text is cut to the room there is, and the whole of it is the tooltip.
    void theStatusRowNeverWidensTheLibrarian() {
        QTemporaryDir dir;
        const QString deep =
            dir.filePath(QString(60, 'd') + "/" + QString(60, 'e') + "/" + QString(60, 'f'));
        QVERIFY(QDir().mkpath(deep));
        ScriptedPrompts prompts;
        LibrarianWindow w(prompts, [] { return QStringList{}; });
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const int width = w.width();
        w.bank().fillFromFile(QStringList(128, QStringLiteral("Patch,0,0,0,1,2,3\n")));
        w.patchesLoaded = true;
        const QString path = deep + "/bank.txt";
        prompts.fileAnswers = {path};
        w.savePatchesButton->click();
        QApplication::processEvents();
        const QString said = "Saved the 128 patches to " + path + ".";
        QCOMPARE(w.busyLabel->text(), said);
        QCOMPARE(w.width(), width);
        QVERIFY(w.busyLabel->isElided());
        QCOMPARE(w.busyLabel->toolTip(), said);
        QVERIFY(w.busyLabel->geometry().right() <= w.rect().right());
    }
};

QTEST_MAIN(TestWindowFit)
#include "test_window_fit.moc"
