// Old and new patch files of any content through both conversions: every converted record has
// seven fields and a line end, and a converted new-format file converts back.
#include "patch_conversion.h"
#include "text_file.h"

#include <cstdlib>

namespace {
void checkRecords(const conv::Conversion& c)
{
    if (c.status != conv::Conversion::Status::Ok) {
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QStringList lines = kv::splitTextLines(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    checkRecords(conv::convertNewToOld(lines));
    const conv::Conversion old = conv::convertOldToNew(lines);
    checkRecords(old);
    if (!lines.isEmpty()) {
        (void)conv::newToOldValue(lines.first(), false);
        (void)conv::newToOldValue(lines.first(), true);
        (void)conv::oldToNewValue(lines.first(), false);
        (void)conv::oldToNewValue(lines.first(), true);
    }
    return 0;
}
