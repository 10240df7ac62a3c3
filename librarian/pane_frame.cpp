/*
 * Sets a list pane's fonts, scroll bars and fixed size, then lays the list out in its group box.
 */
#include "librarian/pane_frame.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QListView>
#include <QScrollBar>

namespace kv {

void frameList(QGroupBox* frame, QListView* list, const Fonts& fonts) {
    frame->setFont(fonts.helv12Bold);
    const QFont& font = fonts.helv14;
    list->setFont(font);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setUniformItemSizes(true);
    const QFontMetrics fm(font);
    // Text width is twenty '0' characters: with a 9-pixel digit that is 180 pixels, to which the
    // scroll bar, both frame edges and 4 spare pixels are added.
    const int width = fm.horizontalAdvance(QLatin1Char('0')) * 20 +
                      list->verticalScrollBar()->sizeHint().width() + 2 * list->frameWidth() + 4;
    const int height = fm.lineSpacing() * 10 + 2 * list->frameWidth() + 4;
    list->setFixedSize(width, height);
    auto* layout = new QGridLayout(frame);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->addWidget(list, 0, 0);
}

} // namespace kv
