// Any file offered as firmware: either it is refused with a reason that names it, or the image
// lies wholly below the bootloader, its gaps filled, its CRC over exactly what would be flashed.
#include "core/firmware_image.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QString path = QDir::temp().filePath(
        QStringLiteral("kv-fuzz-firmware-%1.hex").arg(QCoreApplication::applicationPid()));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    QString refusal;
    const auto image = kv::readFirmwareImage(path, &refusal);
    if (!image) {
        if (refusal.isEmpty())
            std::abort();
        return 0;
    }
    if (image->bytes.isEmpty() || image->dataBytes == 0 ||
        image->dataBytes > static_cast<std::size_t>(image->bytes.size()))
        std::abort();
    if (image->lowest + static_cast<std::uint32_t>(image->bytes.size()) > kv::bootloaderAddress)
        std::abort();
    if (image->crc != kv::crc32(image->bytes))
        std::abort();
    return 0;
}
