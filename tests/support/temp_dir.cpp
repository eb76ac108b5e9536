/*
 * Creates a uniquely named folder on construction and deletes the whole tree on destruction,
 * discarding any deletion error.
 */
#include "tests/support/temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace PlokTest {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "plok-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    // mkdtemp has replaced the six X's in place.
    _path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
}

}  // namespace PlokTest
