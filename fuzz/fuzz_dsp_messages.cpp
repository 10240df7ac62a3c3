// An image and a label file chosen by the fuzzer into the MEM2 upload, and any path into the label
// file's name. The first two bytes give the image's length; the image follows, the label file's
// text after it. Checked as bytes on the wire: what the window lets through sends 16 name bytes
// per label, ASCII only, and every image byte in its data record.
#include "core/dsp_upload.h"
#include "core/text_file.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)kv::labelFilenameFor(QString::fromLocal8Bit(bytes));
    if (size < 2)
        return 0;
    const qsizetype imageSize =
        std::min<qsizetype>(((data[0] << 8) | data[1]) % 4096, bytes.size() - 2);
    const QByteArray imageBytes = bytes.mid(2, imageSize);
    kv::HexImage image;
    for (qsizetype i = 0; i < imageBytes.size(); ++i)
        image.put(static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(imageBytes.at(i)));
    const QStringList lines = kv::splitTextLines(bytes.mid(2 + imageSize), kv::labelLinesNeeded);
    if (lines.size() > kv::labelLinesNeeded)
        std::abort();
    if (lines.size() < kv::labelLinesNeeded)
        return 0;
    const bool sendable = !kv::labelLinesFault(lines);
    const auto messages = kv::dspUploadMessages(2, image, lines);
    const int records = static_cast<int>((imageBytes.size() + kv::lineLength - 1) / kv::lineLength);
    if (messages.size() != 1 + records + 1 + kv::numLabels + kv::numFlags)
        std::abort();
    for (int r = 0; r < records; ++r) {
        // "!!,<start>,16,<16 values>\n": each value the image's byte, 255 past its end.
        const QList<QByteArray> fields = messages.at(1 + r).bytes.trimmed().split(',');
        if (fields.size() != 19 || fields.at(0) != "!!" ||
            fields.at(1).toInt() != r * kv::lineLength)
            std::abort();
        for (int v = 0; v < kv::lineLength; ++v) {
            const qsizetype at = r * kv::lineLength + v;
            const int expected =
                at < imageBytes.size() ? static_cast<std::uint8_t>(imageBytes.at(at)) : 255;
            if (fields.at(3 + v).toInt() != expected)
                std::abort();
        }
    }
    if (!sendable)
        return 0; // refused by the window before anything is sent
    for (int i = 1 + records + 1; i < messages.size(); ++i) {
        const QByteArray& m = messages.at(i).bytes;
        for (const char c : m)
            if (static_cast<unsigned char>(c) > 0x7E ||
                (static_cast<unsigned char>(c) < 0x20 && c != '\n'))
                std::abort();
        const int k = i - (1 + records + 1);
        if (k < kv::numLabels) {
            // "!L", the number, ":", exactly 16 bytes of name, LF.
            const QByteArray head = "!L" + QByteArray::number(k) + ":";
            if (!m.startsWith(head) || m.size() != head.size() + kv::labelNameLength + 1 ||
                !m.endsWith('\n'))
                std::abort();
        } else if (!m.startsWith("!F") || m.size() > 2 + 2 + 1 + kv::maxFlagLength + 2) {
            std::abort();
        }
    }
    return 0;
}
