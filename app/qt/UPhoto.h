// The module's photograph: a JPEG decoded with libjpeg, and the picture control that shows it
// stretched to fill its place.
#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <vector>

// Decodes a baseline or progressive JPEG (greyscale or colour); a null image for bytes that are
// not one. Any thread.
QImage DecodeJpeg(const std::vector<std::uint8_t>& bytes);

// The photograph built into the program (resource "module.jpg"), decoded; null when missing.
QImage ModulePhoto();

// A picture control: draws its image scaled to its whole area.
class TImage : public QWidget {
  public:
    explicit TImage(QWidget* parent = nullptr) : QWidget(parent) {}
    void SetPicture(const QImage& image);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage FPicture;
};
