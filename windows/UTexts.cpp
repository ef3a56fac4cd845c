/*
 * Builds the message for an unsupported module around the version text from the wire code.
 */
#include "windows/UTexts.h"

#include "wire/Wire.h"

namespace korvo::texts {

std::string Unsupported(std::int32_t versionNumber) {
    return "Connection established with Korvo v" + korvo::wire::VersionNumberText(versionNumber) +
           ".\rProgramm does not support this device!";
}

} // namespace korvo::texts
