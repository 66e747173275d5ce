#pragma once

#include "common/ZvError.h"

#include <string_view>

// The machine-readable reason an "error" message carries beside its English
// text, so that clients need not match the text.
enum class ErrorCode {
    BadRequest,    // the request itself is malformed or lacks a member
    NoDevice,      // no device by that name is attached
    Unsupported,   // the device does not do what the request asks
    NoProfile,     // the device holds no profile at that index
    NotFound,      // no such library entry or stored session
    Refused,       // a value, file or image that does not fit
    DeviceFailed,  // the device did not answer or refused an exchange
    StorageFailed, // a file on this computer could not be read or written
    Busy,          // a firmware update or another request holds the device
};

constexpr std::string_view errorCodeText(ErrorCode code) {
    switch (code) {
    case ErrorCode::BadRequest:
        return "bad-request";
    case ErrorCode::NoDevice:
        return "no-device";
    case ErrorCode::Unsupported:
        return "unsupported";
    case ErrorCode::NoProfile:
        return "no-profile";
    case ErrorCode::NotFound:
        return "not-found";
    case ErrorCode::Refused:
        return "refused";
    case ErrorCode::DeviceFailed:
        return "device-failed";
    case ErrorCode::StorageFailed:
        return "storage-failed";
    case ErrorCode::Busy:
        return "busy";
    }
    return "bad-request";
}

// The code of an "error" message about a device operation that failed with
// `kind`.
constexpr ErrorCode errorCodeFor(ZvError::Kind kind) {
    switch (kind) {
    case ZvError::Kind_NoDevice:
        return ErrorCode::NoDevice;
    case ZvError::Kind_Unsupported:
        return ErrorCode::Unsupported;
    case ZvError::Kind_Invalid:
        return ErrorCode::Refused;
    case ZvError::Kind_Busy:
        return ErrorCode::Busy;
    case ZvError::Kind_Failed:
    case ZvError::Kind_NoPermission:
    case ZvError::Kind_Io:
    case ZvError::Kind_Timeout:
    case ZvError::Kind_BadReply:
    case ZvError::Kind_Refused:
        return ErrorCode::DeviceFailed;
    }
    return ErrorCode::DeviceFailed;
}
