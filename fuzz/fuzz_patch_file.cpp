// Patch files of any content: parsing never fails hard, and whatever parses saves and reparses to
// the same records.
#include "core/patch_file.h"
#include "core/patch_record.h"
#include "core/text_file.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QStringList lines = kv::splitTextLines(
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)),
        kv::patchFileLines);
    if (lines.size() > kv::patchFileLines)
        std::abort(); // the reader takes no more than a patch file can use
    const kv::PatchFileContent file = kv::parsePatchFile(lines);
    for (const QString& record : file.records) {
        if (!record.endsWith(QLatin1Char('\n')))
            std::abort();
        (void)kv::patchName(record);
        (void)kv::patchSlot(record);
    }
    if (file.status == kv::PatchFileContent::Status::Ok && file.records.size() <= kv::patchCount) {
        QStringList bank(kv::patchCount, kv::placeholderRecord);
        for (int i = 0; i < file.records.size(); ++i)
            bank[i] = file.records.at(i);
        // Records with a line end inside cannot round-trip; the splitter made sure there are none.
        const kv::PatchFileContent again =
            kv::parsePatchFile(kv::splitTextLines(kv::formatPatchFile(bank).toLocal8Bit()));
        if (again.status != kv::PatchFileContent::Status::Ok || again.records != bank)
            std::abort();
    }
    return 0;
}
