// korvo-flash: updates, identifies and lists Korvo modules from the command line, many ports at
// once. Everything but the entry lives in korvo_flash (flash/Program.h).
#include "flash/Program.h"
#include "tools/Entry.h"

int main(int argc, char** argv) {
    return korvo::entry::Run("korvo-flash", argc, argv, [](const std::vector<std::string>& args) {
        std::vector<const char*> words{"korvo-flash"};
        for (const std::string& arg : args)
            words.push_back(arg.c_str());
        return korvo::flash::Main(static_cast<int>(words.size()), words.data());
    });
}
