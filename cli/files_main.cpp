// Writes what is made from plok's command table at build time: the shell completions and the
// manual's sections of the commands. Not installed.

#include <fstream>
#include <iostream>
#include <string>

#include "cli/cli.h"
#include "cli/help.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: plok-cli-files bash|zsh|fish|manual FILE\n";
        return 2;
    }
    const std::unique_ptr<PlokCli::Commands> commands = PlokCli::MakeCommands();
    const std::string kind = argv[1];
    std::string text;
    if (kind == "bash") {
        text = PlokCli::BashCompletion(*commands);
    } else if (kind == "zsh") {
        text = PlokCli::ZshCompletion(*commands);
    } else if (kind == "fish") {
        text = PlokCli::FishCompletion(*commands);
    } else if (kind == "manual") {
        text = PlokCli::ManualSections(*commands);
    } else {
        std::cerr << "plok-cli-files: unknown kind " << kind << "\n";
        return 2;
    }
    // Written whole under another name first, so that an interrupted build leaves no half file
    // that looks made.
    const std::string temporary = std::string(argv[2]) + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            std::cerr << "plok-cli-files: cannot write " << temporary << "\n";
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), argv[2]) != 0) {
        std::cerr << "plok-cli-files: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
