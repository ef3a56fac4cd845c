#!/usr/bin/env bash
# Builds the Windows installer korvo-update-VERSION.msi from korvo-update.wxs with wixl, and adds
# the PATH entry of its optional feature, which wixl cannot write, to the package's tables.
# Usage: packaging/windows/msi.sh PROGRAMS VERSION OUTPUT
#   PROGRAMS: a folder with korvo-update.exe, korvo-flash.exe, korvo-image.exe, README.txt and
#   LICENSE.txt (the zip's); VERSION: the project's (1.0.0); OUTPUT: the .msi to write.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
programs=$(cd "$1" && pwd)
version=$2
output=$(realpath -m "$3")
top=$(cd "$here/../.." && pwd)

# wixl takes the files' paths relative to where it runs.
stage=$(mktemp -d "${TMPDIR:-/tmp}/korvo-msi-XXXXXX")
trap 'rm -rf "$stage"' EXIT
cp "$programs"/{korvo-update.exe,korvo-flash.exe,korvo-image.exe,README.txt,LICENSE.txt} "$stage/"
cp "$top/resources/korvo-update.ico" "$stage/"
rm -f "$output"
(cd "$stage" && wixl -a x64 -D Version="$version" -D Programs=. -D Icon=korvo-update.ico \
    -o "$output" "$here/korvo-update.wxs")

# The folder at the end of the system's PATH ([~] keeps what is there), removed with the
# feature: the row WiX's <Environment Part="last" System="yes"/> would make.
msibuild "$output" \
    -q 'CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, `Value` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)' \
    -q "INSERT INTO \`Environment\` (\`Environment\`, \`Name\`, \`Value\`, \`Component_\`) VALUES ('PATH', '=-*PATH', '[~];[INSTALLDIR]', 'SearchPath')" \
    -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('RemoveEnvironmentStrings', 3300)" \
    -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('WriteEnvironmentStrings', 5200)"
echo "Built $output"
