#pragma once
// QR codes (ISO/IEC 18004) as pictures, for the scan-to-configure window.
#include <QImage>
#include <QString>

namespace qr_code {

// The side of the picture shown in the QR window, in pixels.
inline constexpr int QR_IMAGE_SIZE = 250;

// `text` (UTF-8) as a black-on-white RGB picture of `size` × `size` pixels, quiet zone included.
// Throws tovalo::AppError when the text cannot be encoded (too long for any QR version).
QImage render(const QString& text, int size = QR_IMAGE_SIZE);

}  // namespace qr_code
