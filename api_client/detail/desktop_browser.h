#pragma once

#include <string>

namespace PlokApi::detail {

// Starts `xdg-open URL` from PATH without a shell, its standard streams on /dev/null, and does
// not wait for it (it may stay until the browser closes; it is reaped whenever it ends). Throws
// std::system_error when it cannot be started, and std::invalid_argument for anything but an
// http or https URL, which xdg-open would hand to other programs (files, applications).
void OpenInDesktopBrowser(const std::string& url);

}  // namespace PlokApi::detail
