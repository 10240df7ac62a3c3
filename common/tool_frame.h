#pragma once

#include <QColor>
#include <QFont>
#include <QSize>
#include <QString>

#include <optional>
#include <thread>

class QLabel;
class QPushButton;
class QWidget;

namespace kv {

// The four fonts every tool uses.
struct Fonts {
    QFont helv16;
    QFont helv14;
    QFont helv12;
    QFont helv12Bold;
    static Fonts make();
};

// Reading the system's font configuration is the largest single cost of a window's first text.
// It needs nothing from the toolkit, so where the toolkit reads it through fontconfig this starts
// that work on a thread of its own; the toolkit then finds it done. Create it as the first thing
// in main(), before the application object; it waits for the thread when it goes.
class FontConfigWarmUp {
  public:
    FontConfigWarmUp();
    ~FontConfigWarmUp();
    FontConfigWarmUp(const FontConfigWarmUp&) = delete;
    FontConfigWarmUp& operator=(const FontConfigWarmUp&) = delete;

  private:
    std::thread thread_;
};

// Colours by their X11 names, as the tools write them ("RED", "PALEGREEN", ...).
QColor namedColour(const QString& name);

// The width a title bar needs to show `title` whole, beside the window's icon and buttons.
int titleBarWidth(const QString& title);

// Title, size rule and no resizing. With a fixed size the window is that big, or as big as its
// content or its title needs where that is more; without one it is fitted to its layout, at least
// as wide as its title needs, and stays at that size.
void setupToolWindow(QWidget* window, const QString& title,
                     std::optional<QSize> fixedSize = std::nullopt);

// A push button in the tools' look: Helvetica 12, a coloured background and the given room left
// and right of its caption.
QPushButton* makeColouredButton(const QString& caption, const QString& colourName, int innerSpacing,
                                QWidget* parent);

// Text and background colour of a label, by colour name.
void setLabelColours(QLabel* label, const QString& foreground, const QString& background);

// The connection status label: connectedText in green on pale green, or "Not Connected" in red on
// pink. Its accessible name follows what it says.
void showConnectionStatus(QLabel* label, bool connected, const QString& connectedText);

// Keeps the status label wide enough for either text, so the window's layout does not depend on
// which one shows and fits both. Call it once the label has its font and colours.
void reserveStatusWidth(QLabel* label, const QString& connectedText);

} // namespace kv
