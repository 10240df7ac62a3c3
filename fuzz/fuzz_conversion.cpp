// Old and new patch files of any content through both conversions: every converted record has
// seven fields and a line end, and a converted new-format file, saved as the converter saves it,
// converts back, record for record.
#include "core/patch_conversion.h"
#include "core/patch_file.h"
#include "core/patch_record.h"
#include "core/text_file.h"

#include <cstdlib>

namespace {
void checkRecords(const kv::Conversion& c) {
    if (c.status != kv::Conversion::Status::Ok) {
        if (!c.outputs.isEmpty())
            std::abort(); // nothing half-converted
        return;
    }
    for (const QString& out : c.outputs) {
        if (!out.endsWith(QLatin1Char('\n')))
            std::abort();
        if (out == QLatin1String("Dummy\n"))
            continue;
        const QStringList fields = out.chopped(1).split(QLatin1Char(','));
        if (fields.size() != 7)
            std::abort();
        for (int i = 4; i <= 6; ++i) // numbers in positional notation only
            for (QChar ch : fields.at(i))
                if (!ch.isDigit() && ch != QLatin1Char('.') && ch != QLatin1Char('-'))
                    std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QStringList lines = kv::splitTextLines(bytes, kv::patchFileLines);
    const kv::Conversion toOld = kv::convertNewToOld(lines);
    checkRecords(toOld);
    if (toOld.status == kv::Conversion::Status::Ok) {
        QStringList sourceList(kv::patchCount, kv::placeholderRecord);
        for (int k = 0; k < toOld.outputs.size(); ++k)
            sourceList[k] = toOld.outputs.at(k);
        const QByteArray saved = kv::toPlatformText(kv::formatConvertedFile(sourceList, false));
        const kv::Conversion back =
            kv::convertOldToNew(kv::splitTextLines(saved, kv::oldFormatFileLines));
        checkRecords(back);
        if (back.status != kv::Conversion::Status::Ok || back.outputs.size() != kv::patchCount)
            std::abort();
        for (int k = 0; k < toOld.outputs.size(); ++k) {
            // The name, slot and flag come back as they went; the values may round.
            const QStringList went = toOld.outputs.at(k).split(QLatin1Char(','));
            const QStringList came = back.outputs.at(k).split(QLatin1Char(','));
            if (went.size() != came.size() || went.mid(0, 2) != came.mid(0, 2))
                std::abort();
        }
    }
    checkRecords(kv::convertOldToNew(kv::splitTextLines(bytes, kv::oldFormatFileLines)));
    if (!lines.isEmpty()) {
        (void)kv::newToOldValue(lines.first(), false);
        (void)kv::newToOldValue(lines.first(), true);
        (void)kv::oldToNewValue(lines.first(), false);
        (void)kv::oldToNewValue(lines.first(), true);
    }
    return 0;
}
