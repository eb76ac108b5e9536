#pragma once

#include <filesystem>

namespace PlokTest {

// A folder of the test's own under the system's temporary folder, removed with everything in it
// when the object goes. Throws std::system_error when no folder can be made, so that a test never
// writes into a folder it does not own.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const noexcept { return _path; }

private:
    std::filesystem::path _path;
};

}  // namespace PlokTest
