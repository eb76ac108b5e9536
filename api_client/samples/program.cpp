/*
 * Runs an empty coroutine to completion on a worker thread that is joined before the entry point
 * returns.
 */
#include "api_client/samples/program.h"

#include <thread>

#include "async/sync_wait.h"
#include "async/task.h"

namespace PlokApi::ConsoleSample {

namespace {

Async::Task<void> Body() {
    co_return;
}

}  // namespace

void Program::Main(const std::vector<std::string>&) {
    std::thread worker([] { Async::SyncWait(Body()); });
    // Needed before `worker` goes out of scope: destroying a joinable std::thread calls
    // std::terminate.
    worker.join();
}

}  // namespace PlokApi::ConsoleSample
