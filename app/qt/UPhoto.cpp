/*
 * Turns JPEG bytes into a QImage and paints it across a widget. DecodeJpeg reads from memory row
 * by row, with libjpeg's fatal errors sent by longjmp back to its setjmp point, where the decoder
 * and the partial picture are freed and a null image is returned. ModulePhoto feeds it the
 * built-in resource, and TImage draws nothing while its picture is null.
 */
#include "app/qt/UPhoto.h"

#include "platform/qt/PlatformQt.h"

#include <QPainter>

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace {

// libjpeg reports a fatal error through error_exit, which must not return: jump back out of the
// decoder, which then leaves through jpeg_destroy_decompress.
struct ErrorManager {
    // Must stay the first member: libjpeg hands back a pointer to it, which OnJpegError casts to
    // the whole ErrorManager.
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

void OnJpegError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

void SilenceJpegWarning(j_common_ptr, int) {}

} // namespace

QImage DecodeJpeg(const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty())
        return {};
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = OnJpegError;
    errors.base.emit_message = SilenceJpegWarning;
    // Set before setjmp, read after a longjmp: volatile keeps its value.
    QImage* volatile result = nullptr;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        delete result;
        return {};
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    // Greyscale is converted as well, so a row has three bytes per pixel, as Format_RGB888 holds
    // it.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    result = new QImage(static_cast<int>(info.output_width), static_cast<int>(info.output_height),
                        QImage::Format_RGB888);
    if (result->isNull()) {
        jpeg_destroy_decompress(&info);
        delete result;
        return {};
    }
    while (info.output_scanline < info.output_height) {
        // Decoded straight into the image; scanLine allows for Qt's padding of rows to four bytes,
        // so 5 pixels take 16 bytes, not 15.
        JSAMPROW row = result->scanLine(static_cast<int>(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    QImage image = std::move(*result);
    delete result;
    return image;
}

QImage ModulePhoto() {
    const auto bytes = platform::LoadResource("module.jpg");
    return bytes ? DecodeJpeg(*bytes) : QImage();
}

void TImage::SetPicture(const QImage& image) {
    FPicture = image;
    update();
}

void TImage::paintEvent(QPaintEvent*) {
    if (FPicture.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), FPicture);
}
