// korvo-image: the producer of firmware image files (pack), and a look into them with the
// utility's own loader (inspect, unpack). Bad input gets one line on standard error and a
// non-zero exit status.
#include "imagetool/CommandLine.h"

#include <iostream>

int main(int argc, char** argv) {
    return imagetool::Main(argc, argv, std::cout, std::cerr);
}
