#include "qr_code.h"

#include <qrencode.h>

#include <algorithm>
#include <memory>

#include "errors.h"

namespace qr_code {
namespace {

constexpr int QUIET_ZONE_MODULES = 4;

struct QrFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

QImage render(const QString& text, int size) {
    const QByteArray utf8 = text.toUtf8();
    // Level M survives a smudged or glaring phone screen and keeps a long link at a readable module size.
    std::unique_ptr<QRcode, QrFree> code(
        QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
    if (!code) throw tovalo::AppError(QStringLiteral("授权链接过长，无法生成二维码"));
    const int modules = code->width;
    const int total = modules + 2 * QUIET_ZONE_MODULES;
    QImage image(size, size, QImage::Format_RGB888);
    image.fill(Qt::white);
    // Whole pixels per module keep the edges sharp; the rest of the side becomes extra white border.
    const auto dark_at = [&](int row, int column) { return (code->data[row * modules + column] & 1) != 0; };
    // Version 40 has 177 modules, so a module always gets at least one pixel at 250.
    const int scale = std::max(1, size / total);
    const int offset = std::max(0, (size - scale * modules) / 2);
    for (int row = 0; row < modules; ++row) {
        for (int column = 0; column < modules; ++column) {
            if (!dark_at(row, column)) continue;
            for (int y = 0; y < scale && offset + row * scale + y < size; ++y) {
                uchar* line = image.scanLine(offset + row * scale + y);
                for (int x = 0; x < scale && offset + column * scale + x < size; ++x) {
                    uchar* pixel = line + 3 * (offset + column * scale + x);
                    pixel[0] = pixel[1] = pixel[2] = 0;
                }
            }
        }
    }
    return image;
}

}  // namespace qr_code
