#pragma once

#include <string>
#include <vector>

namespace PlokApi::ConsoleSample {

// The console sample's entry point. It runs none of the snippets: it starts an asynchronous
// body that does nothing on a worker thread, waits for it and returns. `args` are ignored.
class Program {
public:
    static void Main(const std::vector<std::string>& args);
};

}  // namespace PlokApi::ConsoleSample
