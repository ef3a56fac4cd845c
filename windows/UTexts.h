// The texts of the utility's windows: the main window, the traffic log and the About box. Every
// toolkit's windows show these. \r starts a new line in a box. The update's own texts (the
// failures and the version questions) are the engine's, which korvo-flash shares.
#pragma once

#include <cstdint>
#include <string>

namespace korvo::texts {

// --- The main window -----------------------------------------------------------------------
// The caption; start-up appends the image's version after a blank.
inline constexpr char kCaption[] = "Korvo module firmware update utility";
// The step panels, top to bottom.
inline constexpr char kPanelDipSwitch[] = "Set all switches OFF";
inline constexpr char kPanelRS232[] = "Connect RS232 wire to PC and Korvo module";
inline constexpr char kPanelFndKorvo[] = "Device identification";
inline constexpr char kPanelClrMemory[] = "Memory erasing";
inline constexpr char kPanelProg[] = "Flash programming";
inline constexpr char kCompleted[] = "Flash programming completed";
inline constexpr char kCompletedOk[] = "Flash programming completed successfully";
// The buttons, left to right.
inline constexpr char kButDalej[] = "Next";
inline constexpr char kButStop[] = "Abort";
inline constexpr char kButton1[] = "Log";
inline constexpr char kButInfo[] = "Info";
// The port box's text until a port is named.
inline constexpr char kNoPort[] = "---";

// The boxes. A message box is captioned with the program's name (as Qt names its application);
// a question box with platform::kQuestionCaption.
inline constexpr char kMessageCaption[] = "korvo-update";
inline constexpr char kSelectPort[] = "Select COM port";
inline constexpr char kAskAbort[] = "Are you sure to terminate programming ?\r"
                                    "Termintation of programming will make the device unusable !";
// A module of another generation: versionNumber 205 names v2.05.
std::string Unsupported(std::int32_t versionNumber);

// --- The traffic log window ------------------------------------------------------------------
inline constexpr char kForm2Caption[] = "Form2";

// --- The About box ---------------------------------------------------------------------------
inline constexpr char kFirmwarePrefix[] = "Firmware v.";
inline constexpr char kFromFile[] = " (File)";
inline constexpr char kFromMemory[] = " (Memory)";
inline constexpr char kLoaderLine[] = "Loader   v.1.0b EN";

} // namespace korvo::texts
