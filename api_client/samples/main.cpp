/*
 * Starts the console sample with the command-line arguments, leaving out the program name.
 */
#include <string>
#include <vector>

#include "api_client/samples/program.h"

int main(int argc, char** argv) {
    PlokApi::ConsoleSample::Program::Main(std::vector<std::string>(argv + 1, argv + argc));
    return 0;
}
