// korvo-flash: updates, identifies and lists Korvo modules from the command line, many ports at
// once. Everything but the entry lives in korvo_flash (flash/Program.h).
#include "flash/Program.h"

int main(int argc, char** argv) {
    return korvo::flash::Main(argc, argv);
}
