// The main window's boxes in Win32: the system's message boxes, with the texts, buttons and icon
// of the Linux window's. Main thread.
#pragma once

#include <windows.h>

#include <string>

// Shows text (UTF-8; \r starts a new line) over form and waits for the answer: a message with OK,
// or, when question, a box captioned "Warning" with Yes and No, No the default; both with the
// information icon. True for Yes. The box belongs to form, so it stands on top of it, but the
// form's frame stays enabled: closing the form ends the program while a box is open, which ends
// the box too. The form's controls and the program's other windows take no input meanwhile.
// Messages of the thread, hand-offs from other threads included, go on being served.
bool ShowBox(HWND form, const std::string& text, bool question);
