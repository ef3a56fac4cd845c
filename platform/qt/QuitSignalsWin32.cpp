// Windows asks a window program to end with WM_CLOSE or the end of the session, which Qt turns
// into the close of its windows; there are no termination signals to watch.
#include "platform/qt/PlatformQt.h"

namespace platform::qt {

void QuitOnTerminationSignals() {}

} // namespace platform::qt
