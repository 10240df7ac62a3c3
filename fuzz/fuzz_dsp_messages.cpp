// Label files of any content into the MEM2 upload, and any path into the label file's name.
#include "dsp_upload.h"
#include "text_file.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QStringList lines = kv::splitTextLines(bytes);
    (void)dsp::labelFilenameFor(QString::fromLocal8Bit(bytes));
    if (lines.size() < dsp::labelLinesNeeded)
        return 0;
    kv::HexImage image;
    image.put(0, 1);
    const auto messages = dsp::dspUploadMessages(2, image, lines);
    if (messages.size() != 1 + 1 + 1 + dsp::numLabels + dsp::numFlags)
        std::abort();
    for (int k = 0; k < dsp::numLabels; ++k) {
        const QByteArray& m = messages.at(3 + k).bytes;
        // "!L", the number, ":", exactly 16 characters of name, LF.
        const qsizetype colon = m.indexOf(':');
        if (!m.startsWith("!L") || colon < 0 || !m.endsWith('\n'))
            std::abort();
        if (QString::fromUtf8(m.mid(colon + 1)).chopped(1).size() != dsp::nameLength)
            std::abort();
    }
    return 0;
}
