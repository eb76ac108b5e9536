#pragma once

namespace App {

// What the registry starts, in its fixed order, when the scene starts.
class IManager {
public:
    virtual ~IManager() = default;
    virtual void Init() = 0;
};

}  // namespace App
