#include "async/fire_and_forget.h"

namespace Async {

void FireAndForget::ReportUnobserved(std::exception_ptr failure) noexcept {
    // The base class's default handler writes to standard error.
    struct Fallback final : Executor {
        void Post(std::function<void()>) override {}
    } fallback;
    fallback.HandleUnobserved(failure);
}

}  // namespace Async
