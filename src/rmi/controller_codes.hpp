// The error numbers a controller reports in a response's "ErrorID", with their texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::rmi {

inline constexpr uint32_t kFirstControllerErrorId = 0x270401;  // 2556929
inline constexpr uint32_t kLastControllerErrorId = 0x270439;   // 2556985

// The number a controller sent, whether its table names it or not.
class ControllerErrorCode {
public:
    constexpr ControllerErrorCode() = default;

    static constexpr ControllerErrorCode from_id(uint32_t id) {
        ControllerErrorCode c;
        c.id_ = id;
        return c;
    }

    constexpr uint32_t id() const { return id_; }
    // The table's text, or "Unrecognized Controller Error ID" for a number it does not name.
    std::string_view text() const;
    // "{text} ({id})"
    std::string to_string() const;

    friend constexpr bool operator==(ControllerErrorCode, ControllerErrorCode) = default;

private:
    uint32_t id_ = 0;
};

}  // namespace corvane::rmi
