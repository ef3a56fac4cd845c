// The forms' font in Qt: the design's face at its pixel height.
#pragma once

#include "windows/UDesign.h"

#include <QFont>

inline QFont FormFont() {
    QFont font(QString::fromLatin1(korvo::design::kFontName));
    font.setPixelSize(korvo::design::kFontPixels);
    return font;
}

// A design colour as Qt's.
inline QColor QtColour(const korvo::design::TColour& colour) {
    return QColor(colour.red, colour.green, colour.blue);
}
