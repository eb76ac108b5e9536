#pragma once

#include <filesystem>
#include <string>

namespace PlokCli {

// $XDG_CONFIG_HOME/plok/token, else ~/.config/plok/token.
std::filesystem::path TokenFilePath();

// PLOK_TOKEN, else the token file, else empty. Never taken from the command line.
std::string AccessToken();

// Writes the token file with mode 0600 (created so, never wider), replacing it atomically.
void StoreAccessToken(const std::string& token);

}  // namespace PlokCli
