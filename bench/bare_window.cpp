// The benchmark's reference for start-up: a plain Qt Widgets program, linked with Qt Widgets and
// nothing else, that says when its window is on screen the way the tools do with
// KV_REPORT_STARTUP set: "SHOWN <peak kB> <steady clock ns>" on stderr, once the window's first
// expose has been painted. "bare" shows an empty window; "label" the same with a line of text in
// each of the four fonts the tools use, since the first text pays for loading fonts.

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <chrono>
#include <cstdio>

namespace {

long peakMemoryKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

class ShownReport : public QObject {
  public:
    explicit ShownReport(QWindow* window) : window_(window) { window->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Expose)
            QTimer::singleShot(0, this, [this] {
                if (done_ || !window_->isExposed())
                    return;
                done_ = true;
                const auto now = std::chrono::steady_clock::now().time_since_epoch();
                std::fprintf(
                    stderr, "SHOWN %ld %lld\n", peakMemoryKb(),
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
                std::fflush(stderr);
                QCoreApplication::quit();
            });
        return false;
    }

  private:
    QWindow* window_;
    bool done_ = false;
};

// The tools' four fonts (common/tool_frame.cpp), made here so that this program links nothing
// of theirs.
QFont helvetica(int points, bool bold) {
    QFont font(QStringLiteral("Helvetica"), points, bold ? QFont::Bold : QFont::Normal);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    if (app.arguments().value(1) == QLatin1String("label")) {
        auto* layout = new QVBoxLayout(&window);
        for (const QFont& font : {helvetica(16, false), helvetica(14, false), helvetica(12, false),
                                  helvetica(12, true)}) {
            auto* label = new QLabel(QStringLiteral("Kestova"), &window);
            label->setFont(font);
            layout->addWidget(label);
        }
    }
    window.show();
    ShownReport report(window.windowHandle());
    return app.exec();
}
