/*
 * Numbers the entries of a set list into a sheet and draws it page by page, on a given paged
 * device or into a PDF file. sendableStageSheet builds the sheet only when the set list could also
 * be sent. paintStageSheet does the drawing for writeStageSheetPdf too, which replaces its target
 * file only once the whole document is written. Painter, fonts and row heights share one unit, the
 * point, so the page count and the drawing agree on how much fits.
 */
#include "sheet/set_list_sheet.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

#include <algorithm>

namespace kv {

namespace {
constexpr double marginPoints = 40;
constexpr double lineSpacing = 1.5; // of the entry type's size

// Sized in the painter's units, which are points (see paintStageSheet): a size in points would
// be scaled to the device a second time.
QFont stageFont(int points, bool bold) {
    QFont font(QStringLiteral("Helvetica"));
    font.setPixelSize(points);
    font.setBold(bold);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

// The title block's height in points: the title, the date, a gap.
double headerPoints() {
    // Must equal what paintStageSheet adds to y before the first row. If only one of them changes,
    // entriesPerPage counts rows for a different space than the drawing leaves them.
    return StageType::titlePoints * 1.4 + StageType::datePoints * 1.4 + StageType::entryPoints;
}

double linePoints() {
    return StageType::entryPoints * lineSpacing;
}
} // namespace

StageSheet stageSheet(const QString& title, const QDate& date, const QList<SetListEntry>& entries) {
    StageSheet sheet{title, date, {}};
    // Slots follow the list's order without gaps: the third entry (k = 2) gets position 3 and slot
    // firstPatch + 2. A patch listed twice gets two lines.
    for (int k = 0; k < entries.size(); ++k)
        sheet.lines << StageSheet::Line{k + 1, firstPatch + k, entries.at(k).name};
    return sheet;
}

std::optional<StageSheet> sendableStageSheet(const QString& title, const QDate& date,
                                             const QStringList& bank,
                                             const QList<SetListEntry>& entries, QString* refusal) {
    if (entries.isEmpty()) {
        *refusal = QStringLiteral("The Set List is empty. There's nothing to print!");
        return std::nullopt;
    }
    // Called for its refusal alone, so the sheet is refused on the same grounds as sending; the
    // messages are not used here.
    const SetListSend send = setListSendMessages(bank, entries);
    if (send.refusal != SetListSend::Refusal::None) {
        *refusal = setListRefusalText(send, entries);
        return std::nullopt;
    }
    return stageSheet(title, date, entries);
}

QPageSize::PageSizeId pageSizeFor(const QLocale& locale) {
    // Only the US system gets Letter; the UK's imperial system falls to A4 with the rest.
    return locale.measurementSystem() == QLocale::ImperialUSSystem ? QPageSize::Letter
                                                                   : QPageSize::A4;
}

int entriesPerPage(double printableHeightPoints) {
    const double usable = printableHeightPoints - headerPoints();
    // The cast cuts the fraction, so room for 10.9 lines gives 10 and no row is drawn half off the
    // page. The minimum of 1 also keeps paintStageSheet from dividing by zero.
    return std::max(1, static_cast<int>(usable / linePoints()));
}

bool paintStageSheet(QPagedPaintDevice& device, const StageSheet& sheet) {
    QPainter painter;
    if (!painter.begin(&device))
        return false;
    // Drawn in points whatever the device's resolution.
    const double scale = device.logicalDpiY() / 72.0;
    painter.scale(scale, scale);
    // Only the size is taken from the paint rectangle: the painter's origin is already inside the
    // margins, and adding the offset would count them twice.
    const QRectF page(QPointF(0, 0), device.pageLayout().paintRect(QPageLayout::Point).size());
    const int perPage = entriesPerPage(page.height());
    const QFont titleFont = stageFont(StageType::titlePoints, true);
    const QFont dateFont = stageFont(StageType::datePoints, false);
    const QFont entryFont = stageFont(StageType::entryPoints, false);
    const QFont slotFont = stageFont(StageType::entryPoints, true);
    const double positionWidth = QFontMetricsF(entryFont).horizontalAdvance(QStringLiteral("00."));
    const double slotWidth = QFontMetricsF(slotFont).horizontalAdvance(QStringLiteral("000"));
    // Rounds up: at 10 a page, 20 lines take (20 + 9) / 10 = 2 pages and 21 take 3. An empty sheet
    // still gets one page with its title and date.
    const qsizetype pages = std::max<qsizetype>(1, (sheet.lines.size() + perPage - 1) / perPage);
    for (qsizetype p = 0; p < pages; ++p) {
        // The device starts on its first page, so a call for p = 0 would leave a blank one in
        // front.
        if (p > 0)
            device.newPage();
        painter.setPen(Qt::black);
        double y = 0;
        painter.setFont(titleFont);
        const QString title =
            pages > 1 ? QStringLiteral("%1 (page %2 of %3)").arg(sheet.title).arg(p + 1).arg(pages)
                      : sheet.title;
        painter.drawText(QRectF(0, y, page.width(), StageType::titlePoints * 1.4),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);
        y += StageType::titlePoints * 1.4;
        painter.setFont(dateFont);
        painter.drawText(QRectF(0, y, page.width(), StageType::datePoints * 1.4),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         QLocale().toString(sheet.date, QLocale::LongFormat));
        y += StageType::datePoints * 1.4 + StageType::entryPoints;
        // With 21 lines at 10 a page, the third page (p = 2) runs from 20 up to min(21, 30) = 21,
        // one row.
        const auto first = p * perPage;
        const auto last = std::min<qsizetype>(sheet.lines.size(), first + perPage);
        for (auto k = first; k < last; ++k) {
            const StageSheet::Line& line = sheet.lines.at(k);
            const QRectF row(0, y, page.width(), linePoints());
            painter.setFont(entryFont);
            painter.drawText(QRectF(row.left(), row.top(), positionWidth, row.height()),
                             Qt::AlignRight | Qt::AlignVCenter,
                             QStringLiteral("%1.").arg(line.position));
            painter.setFont(slotFont);
            painter.drawText(
                QRectF(row.left() + positionWidth + 16, row.top(), slotWidth, row.height()),
                Qt::AlignRight | Qt::AlignVCenter, QString::number(line.pedalSlot));
            painter.setFont(entryFont);
            const double nameLeft = positionWidth + slotWidth + 40;
            painter.drawText(QRectF(nameLeft, row.top(), row.width() - nameLeft, row.height()),
                             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line.name);
            y += linePoints();
        }
    }
    return painter.end();
}

bool writeStageSheetPdf(const QString& path, const StageSheet& sheet, QPageSize::PageSizeId size,
                        QString* error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    {
        // Declared after the file and in a scope of its own, so the writer is gone before commit
        // closes the file it writes to.
        QPdfWriter pdf(&file);
        pdf.setTitle(sheet.title);
        pdf.setCreator(QStringLiteral("Kestova tools"));
        pdf.setPageLayout(QPageLayout(
            QPageSize(size), QPageLayout::Portrait,
            QMarginsF(marginPoints, marginPoints, marginPoints, marginPoints), QPageLayout::Point));
        if (!paintStageSheet(pdf, sheet)) {
            *error = QStringLiteral("the page could not be drawn");
            file.cancelWriting();
            return false;
        }
    } // the writer finishes the file here
    // Until this succeeds, a file already at the path keeps its old content. Write errors met
    // earlier also surface here, as a failed commit.
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace kv
