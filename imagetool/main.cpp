// korvo-image: the producer of firmware image files (pack), and a look into them with the
// utility's own loader (inspect, unpack). Bad input gets one line on standard error and a
// non-zero exit status.
#include "imagetool/CommandLine.h"
#include "korvo/Version.h"
#include "tools/Entry.h"

#include <iostream>

int main(int argc, char** argv) {
    return korvo::entry::Run("korvo-image", argc, argv, [](const std::vector<std::string>& args) {
        if (args.size() == 1 && args[0] == "--version") {
            std::cout << "korvo-image " << korvo::kProgramVersion << '\n';
            return 0;
        }
        std::vector<const char*> words{"korvo-image"};
        for (const std::string& arg : args)
            words.push_back(arg.c_str());
        return imagetool::Main(static_cast<int>(words.size()), words.data(), std::cout, std::cerr);
    });
}
