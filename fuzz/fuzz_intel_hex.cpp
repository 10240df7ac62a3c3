// Intel HEX of any content: the reader answers with an image or a line, and DSP data records
// built from any image have sixteen values each.
#include "core/dsp_upload.h"
#include "core/intel_hex.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const kv::HexReadResult r = kv::readIntelHex(
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    if (r.tooLargeBytes) {
        if (r.image || *r.tooLargeBytes <= kv::maxImageBytes)
            std::abort();
        return 0;
    }
    if (!r.image) {
        if (r.errorLine < 1 || r.error.isEmpty())
            std::abort();
        return 0;
    }
    if (r.image->byteCount() > kv::maxImageBytes)
        std::abort();
    const kv::HexImage& image = *r.image;
    if (image.isOneRunFromZero() && image.byteCount() > 0 &&
        *image.highestAddress() != image.byteCount() - 1)
        std::abort();
    const std::size_t records = std::min<std::size_t>(image.byteCount(), 64 * 16);
    for (std::uint32_t p = 0; p < records; p += 16) {
        const QString record = kv::dataRecord(image, p);
        if (record.count(QLatin1Char(',')) != 18 || !record.endsWith(QLatin1Char('\n')))
            std::abort();
    }
    return 0;
}
