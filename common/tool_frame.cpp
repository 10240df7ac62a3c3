#include "common/tool_frame.h"

#include "core/platform/platform.h"

#include <QApplication>
#include <QBoxLayout>
#include <QGridLayout>
#include <QHash>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QWidget>

#include <algorithm>

namespace kv {

FontConfigWarmUp::FontConfigWarmUp() : thread_(platform::warmUpFonts()) {}

FontConfigWarmUp::~FontConfigWarmUp() {
    if (thread_.joinable())
        thread_.join();
}

Fonts Fonts::make() {
    auto helv = [](int points, bool bold) {
        QFont f(QStringLiteral("Helvetica"), points, bold ? QFont::Bold : QFont::Normal);
        f.setStyleHint(QFont::SansSerif);
        return f;
    };
    return Fonts{helv(16, false), helv(14, false), helv(12, false), helv(12, true)};
}

QColor namedColour(const QString& name) {
    static const QHash<QString, QColor> table = {
        {QStringLiteral("RED"), QColor(0xFF, 0x00, 0x00)},
        {QStringLiteral("PINK"), QColor(0xFF, 0xC0, 0xCB)},
        {QStringLiteral("GREEN"), QColor(0x00, 0xFF, 0x00)},
        {QStringLiteral("PALEGREEN"), QColor(0x98, 0xFB, 0x98)},
        {QStringLiteral("CYAN"), QColor(0x00, 0xFF, 0xFF)},
        {QStringLiteral("YELLOW"), QColor(0xFF, 0xFF, 0x00)},
    };
    return table.value(name.toUpper(), QColor());
}

int titleBarWidth(const QString& title) {
    // Title bars draw their text in the desktop's font, mostly bold; beside it sit the window's
    // icon and its buttons (minimise, close), each about a line high and padded.
    QFont font = QApplication::font();
    font.setBold(true);
    const QFontMetrics metrics(font);
    return metrics.horizontalAdvance(title) + 5 * (metrics.height() + 8);
}

void setupToolWindow(QWidget* window, const QString& title, std::optional<QSize> fixedSize) {
    window->setWindowTitle(title);
    window->setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    const int titleWidth = titleBarWidth(title);
    if (fixedSize) {
        // The size is the one the window was drawn for. Where the fonts on this machine are wider
        // (a Helvetica that falls back to a broader face, a larger scale), the window grows to
        // what its content or its title asks for, so no text is cut and nothing overlaps; it
        // never shrinks.
        QSize size = fixedSize->expandedTo(QSize(titleWidth, 0));
        if (window->layout())
            size = size.expandedTo(window->layout()->sizeHint());
        window->setFixedSize(size);
    } else if (QLayout* layout = window->layout()) {
        // Fitted to the content, but never narrower than the title: a zero-high row as wide as
        // the title needs, where the content alone is narrower.
        const QMargins margins = layout->contentsMargins();
        const int needed = titleWidth - margins.left() - margins.right();
        if (layout->sizeHint().width() < titleWidth) {
            if (auto* grid = qobject_cast<QGridLayout*>(layout))
                grid->addItem(new QSpacerItem(needed, 0, QSizePolicy::Fixed, QSizePolicy::Fixed),
                              grid->rowCount(), 0, 1, std::max(1, grid->columnCount()));
            else if (auto* box = qobject_cast<QBoxLayout*>(layout))
                box->addStrut(needed);
        }
        layout->setSizeConstraint(QLayout::SetFixedSize);
    }
}

namespace {
// The colour washed out towards the window's grey.
QColor disabledColour(const QColor& colour) {
    const QColor grey(0xE0, 0xE0, 0xE0);
    return QColor((colour.red() + 3 * grey.red()) / 4, (colour.green() + 3 * grey.green()) / 4,
                  (colour.blue() + 3 * grey.blue()) / 4);
}
} // namespace

QPushButton* makeColouredButton(const QString& caption, const QString& colourName, int innerSpacing,
                                QWidget* parent) {
    auto* button = new QPushButton(caption, parent);
    button->setFont(Fonts::make().helv12);
    const QColor colour = namedColour(colourName);
    button->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: black;"
                       " border: 2px outset %2; padding: 4px %4px; }"
                       "QPushButton:pressed { border-style: inset; background-color: %2; }"
                       "QPushButton:focus { border-color: black; }"
                       // Busy work greys the buttons: the colour fades and the
                       // caption dims, so a dead button never looks live.
                       "QPushButton:disabled { background-color: %3; color: #8c8c8c;"
                       " border-color: #c8c8c8; }")
            .arg(colour.name(), colour.darker(125).name(), disabledColour(colour).name())
            .arg(innerSpacing));
    return button;
}

void setLabelColours(QLabel* label, const QString& foreground, const QString& background) {
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; background-color: %2; padding: 5px; }")
                             .arg(namedColour(foreground).name(), namedColour(background).name()));
}

void showConnectionStatus(QLabel* label, bool connected, const QString& connectedText) {
    if (connected) {
        label->setText(connectedText);
        setLabelColours(label, QStringLiteral("GREEN"), QStringLiteral("PALEGREEN"));
    } else {
        label->setText(QStringLiteral("Not Connected"));
        setLabelColours(label, QStringLiteral("RED"), QStringLiteral("PINK"));
    }
    label->setAccessibleName(label->text().trimmed());
}

void reserveStatusWidth(QLabel* label, const QString& connectedText) {
    // Both texts are measured in the label's own style (padding included), by showing each.
    const QString current = label->text();
    int width = 0;
    for (const QString& text : {connectedText, QStringLiteral("Not Connected")}) {
        label->setText(text);
        width = std::max(width, label->sizeHint().width());
    }
    label->setText(current);
    label->setMinimumWidth(width);
}

} // namespace kv
