// The error numbers a controller reports in a response's "ErrorID", with their texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::rmi {

inline constexpr uint32_t kFirstControllerErrorId = 0x270401;  // 2556929
inline constexpr uint32_t kLastControllerErrorId = 0x270435;   // 2556981

// An id of the table, or 0: any other number a controller sends is held as 0, so its display names 0.
class ControllerErrorCode {
public:
    constexpr ControllerErrorCode() = default;

    static constexpr ControllerErrorCode from_id(uint32_t id) {
        ControllerErrorCode c;
        c.id_ = id >= kFirstControllerErrorId && id <= kLastControllerErrorId ? id : 0;
        return c;
    }

    constexpr uint32_t id() const { return id_; }
    // The table's text, or "Unrecognized Controller Error ID" for 0.
    std::string_view text() const;
    // "{text} ({id})"
    std::string to_string() const;

    friend constexpr bool operator==(ControllerErrorCode, ControllerErrorCode) = default;

private:
    uint32_t id_ = 0;
};

}  // namespace corvane::rmi
