// korvo-image: the producer of firmware image files (pack), and a look into them with the
// utility's own loader (inspect, unpack). Bad input gets one line on standard error and a
// non-zero exit status.
#include "imagetool/CommandLine.h"
#include "korvo/Version.h"

#include <iostream>
#include <string_view>

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::cout << "korvo-image " << korvo::kProgramVersion << '\n';
        return 0;
    }
    return imagetool::Main(argc, argv, std::cout, std::cerr);
}
