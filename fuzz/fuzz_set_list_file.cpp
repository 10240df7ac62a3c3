// Set list files of any content: a file that loads saves and loads back to the same entries.
#include "core/patch_record.h"
#include "core/set_list.h"
#include "core/text_file.h"

#include <cstdlib>

using namespace kv;

// Splits the raw bytes into lines, parses them, and stops quietly when the parser refuses them.
// Accepted entries must fit the capacity, name slots from 0 to maxPatch and come back equal after
// being formatted and parsed again. A broken rule aborts, which the fuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QStringList lines = kv::splitTextLines(
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)),
        setListFileLines);
    if (lines.size() > setListFileLines)
        std::abort();
    const SetListFileContent file = parseSetListFile(lines);
    if (file.status != SetListFileContent::Status::Ok)
        return 0;
    if (file.entries.size() > SetList::capacity)
        std::abort();
    for (const SetListEntry& e : file.entries)
        if (e.slot < 0 || e.slot > kv::maxPatch)
            std::abort();
    const SetListFileContent again =
        parseSetListFile(kv::splitTextLines(formatSetListFile(file.entries).toLocal8Bit()));
    if (again.status != SetListFileContent::Status::Ok || !(again.entries == file.entries))
        std::abort();
    SetList list;
    list.replace(file.entries);
    // One well-formed record per slot, so building the messages runs on whatever entries were
    // accepted.
    QStringList bank(kv::patchCount, QStringLiteral("A,0,1,x,1,2,3\n"));
    (void)setListSendMessages(bank, list.entries());
    return 0;
}
