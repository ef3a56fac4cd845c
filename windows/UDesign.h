// The design of the utility's windows as the forms lay them out, in pixels at 96 dots per inch:
// sizes, places, the font and the colours. Every toolkit's windows follow it (a window scaled for
// the screen scales these).
#pragma once

#include <cstdint>

namespace korvo::design {

struct TRect {
    int left, top, width, height;
    constexpr int right() const { return left + width; }
};

struct TColour {
    std::uint8_t red, green, blue;
};

// Every form's font: "MS Sans Serif" with height -11, that is 11 pixels of character height.
inline constexpr char kFontName[] = "MS Sans Serif";
inline constexpr int kFontPixels = 11;

// --- Form1, the main window ------------------------------------------------------------------
// The outer size, frame included; the system chooses the position.
inline constexpr int kForm1Width = 442, kForm1Height = 495;
// Panel1 across the top holds the six step panels, stacked from its top; PanelDolny across the
// bottom holds the buttons; Image1 fills what lies between.
inline constexpr int kPanel1Height = 209;
inline constexpr int kStepPanelHeight = 33;
inline constexpr int kPanelDolnyHeight = 32;
// ComboBox1 inside PanelRS232, at its right end.
inline constexpr TRect kComboBox1{359, 6, 70, 21};
// Bar along the bottom of PanelProg.
inline constexpr int kBarHeight = 8;
// The buttons inside PanelDolny.
inline constexpr int kButtonTop = 4, kButtonWidth = 75, kButtonHeight = 25;
inline constexpr int kButDalejLeft = 2, kButStopLeft = 82, kButton1Left = 210, kButInfoLeft = 356;
inline constexpr int kTimer1Interval = 300; // ms
// The current step is lime, a failed one red; every panel is otherwise the system's colour of
// button faces.
inline constexpr TColour kLime{0, 255, 0};
inline constexpr TColour kRed{255, 0, 0};

// --- Form2, the traffic log ------------------------------------------------------------------
// Outer place and size on the screen; Memo1 fills the client area.
inline constexpr TRect kForm2{123, 167, 672, 447};

// --- FAbout, the About box -------------------------------------------------------------------
// Client size, centred on the screen; ListBox1 fills it, bold, on silver.
inline constexpr int kAboutClientWidth = 563, kAboutClientHeight = 186;
inline constexpr int kAboutItemHeight = 13;
inline constexpr TColour kSilver{192, 192, 192};

} // namespace korvo::design
