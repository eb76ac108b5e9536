#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace PlokCli {

// $XDG_CONFIG_HOME/plok/token, else ~/.config/plok/token.
std::filesystem::path TokenFilePath();

// PLOK_TOKEN, else the token file's first line, else empty. Never taken from the command line.
// A token file that is there but cannot be read fails (transport), naming the file and the
// system's reason.
std::string AccessToken();

// The token file as `plok auth login` wrote it: the token on its first line, then what the
// service said of it. Older files hold the token alone.
struct StoredToken {
    std::string token;
    std::string scope;  // as the service granted it, names separated by blanks
    std::optional<std::chrono::system_clock::time_point> stored;
    std::optional<std::chrono::seconds> expiresIn;  // from `stored`
};

// The token file, or nothing when there is none; fails as AccessToken does.
std::optional<StoredToken> ReadTokenFile();

// Writes the token file with mode 0600 (created so, never wider), replacing it atomically. The
// folder is made (mode 0700) when it is missing; a folder that is there keeps its mode, also
// when it is a link to another. Fails (transport) naming the file and the system's reason.
void StoreAccessToken(const StoredToken& token);

// Removes the token file; false when there was none.
bool RemoveTokenFile();

}  // namespace PlokCli
