#include "librarian/status_row.h"

#include "core/busy.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>

#include <algorithm>

namespace kv {

StatusRow::StatusRow(const QFont& font, QWidget* parent)
    : QWidget(parent), label(new ElidedLabel(this)), bar(new QProgressBar(this)),
      historyNote(new QLabel(QStringLiteral("History off"), this)),
      menuButton(new QToolButton(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 0);
    label->setFont(font); // a long text is cut, never widens the window
    bar->setTextVisible(false);
    bar->setAccessibleName(QStringLiteral("Progress"));
    layout->addWidget(label, 1);
    layout->addWidget(bar, 1);
    historyNote->setFont(font);
    historyNote->hide();
    layout->addWidget(historyNote);
    menuButton->setText(QStringLiteral("Menu"));
    menuButton->setFont(font);
    menuButton->setArrowType(Qt::NoArrow);
    menuButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    menuButton->setAccessibleName(QStringLiteral("Patches menu"));
    menuButton->setToolTip(
        QStringLiteral("The Patches list's menu, as a right-click on a patch opens it: Send "
                       "Changes to Pedal, Send Patch, Take Patch, Compare with Pedal, Rename "
                       "Patch (F2), Copy Patch (Ctrl+C), Paste over Patch (Ctrl+V), Swap with…, "
                       "Undo (Ctrl+Z), Redo (Ctrl+Shift+Z) and History…"));
    layout->addWidget(menuButton);
    // The label keeps the row's height when empty; the bar gives its room to the label when it
    // is not shown, so a long text has the whole row.
    QSizePolicy policy = label->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    label->setSizePolicy(policy);
    label->hide();
    bar->hide();
    // As tall as the taller of the two from the start: a bar that comes does not push the rows
    // below it down.
    setMinimumHeight(std::max(
        {label->sizeHint().height(), bar->sizeHint().height(), menuButton->sizeHint().height()}));
}

void StatusRow::say(const QString& text) {
    if (Busy::instance().isBusy())
        return; // the busy work owns the row meanwhile
    label->setText(text);
    label->setVisible(!text.isEmpty());
    bar->setVisible(false);
}

void StatusRow::add(const QString& text) {
    const QString was = label->isHidden() ? QString() : label->text();
    say(was.isEmpty() ? text : was + QLatin1Char(' ') + text);
}

void StatusRow::showBusy(bool busy, const QString& what) {
    label->setText(what);
    label->setVisible(busy);
    bar->setVisible(false);
}

void StatusRow::showProgress(const QString& text, int value, int maximum) {
    label->setText(text);
    label->setVisible(true);
    bar->setVisible(maximum > 0);
    if (maximum > 0) {
        bar->setRange(0, maximum);
        bar->setValue(value);
    }
}

void StatusRow::showHistoryOff(const QString& why) {
    historyNote->setToolTip(why);
    historyNote->show();
}

} // namespace kv
