#pragma once

namespace Engine {

// Something that finishes later on the main thread (a web download, an audio clip request) and
// that a timed task can wait for with `WaitUntilDone`.
class IOperation {
public:
    virtual ~IOperation() = default;
    virtual bool IsDone() const = 0;
};

}  // namespace Engine
