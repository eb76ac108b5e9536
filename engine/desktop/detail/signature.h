#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace Engine::Desktop::detail {

// Everything a frame shows, item by item, compared with the last frame's as it is written: while
// nothing changes nothing is copied, and from the first item that differs on, the new items take
// the old ones' place. Each text carries its length, so that ("ab", "c") and ("a", "bc") differ.
class Signature {
public:
    // Starts a frame's items.
    void Begin() noexcept {
        _at = 0;
        _changed = false;
    }
    Signature& Add(std::string_view text) {
        Add(text.size());
        Bytes(text.data(), text.size());
        return *this;
    }
    Signature& Add(const char* text) { return Add(std::string_view(text)); }
    Signature& Add(const std::string& text) { return Add(std::string_view(text)); }
    template <class T, class = std::enable_if_t<std::is_arithmetic_v<T> || std::is_enum_v<T>>>
    Signature& Add(T value) {
        Bytes(&value, sizeof value);
        return *this;
    }
    // Ends the frame's items: whether they differ from the last frame's.
    bool End() {
        if (_at != _bytes.size()) {
            _changed = true;
            _bytes.resize(_at);
        }
        return _changed;
    }

private:
    void Bytes(const void* data, std::size_t size) {
        if (size == 0) return;
        const char* bytes = static_cast<const char*>(data);
        if (!_changed) {
            if (size <= _bytes.size() - _at && std::memcmp(_bytes.data() + _at, bytes, size) == 0) {
                _at += size;
                return;
            }
            _changed = true;
            _bytes.resize(_at);
        }
        _bytes.append(bytes, size);
        _at += size;
    }

    std::string _bytes;  // the items of the frame before, and of this one as far as it differs
    std::size_t _at = 0;
    bool _changed = false;
};

}  // namespace Engine::Desktop::detail
