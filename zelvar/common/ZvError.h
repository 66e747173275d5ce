#pragma once

#include <string>
#include <utility>

// Why something failed: a kind that callers branch on and the words a user
// reads, with the operating system's or library's own reason in them. The
// layer that sees the failure writes the reason; each layer it passes
// through on the way up puts what it was doing in front ("could not write
// profile 2: Failed to write to USB pipe (Code fffffff9)."). Nothing below
// the console and the server's error sender prints it.
class ZvError {
public:
    enum Kind {
        Kind_Failed,       // none of the below
        Kind_NoDevice,     // not attached, not open, or gone
        Kind_NoPermission, // the user may not open the device
        Kind_Busy,         // another program holds the device
        Kind_Io,           // the transfer itself failed
        Kind_Timeout,      // no answer in time
        Kind_BadReply,     // an answer of the wrong command or length
        Kind_Refused,      // the device answered and said no
        Kind_Unsupported,  // the device does not do this
        Kind_Invalid,      // the value asked for does not fit
    };

    ZvError() = default;
    // A reason of several lines keeps its inner line ends; the last goes, as
    // whoever prints it ends the line.
    ZvError(Kind kind, std::string reason) : m_kind(kind), m_reason(std::move(reason)) {
        while (!m_reason.empty() && m_reason.back() == '\n')
            m_reason.pop_back();
    }

    Kind kind() const { return m_kind; }
    // The innermost reason, in the words of the layer that saw the failure.
    const std::string& reason() const { return m_reason; }
    // The contexts, outermost first, and the reason: "a: b: reason".
    std::string text() const { return m_context.empty() ? m_reason : m_context + ": " + m_reason; }

    // Whether the console prints the reason on a line of its own before its
    // own failure line: what a transport or a boot loader says ("Failed to
    // write to USB pipe (Code fffffff9)."). A device operation's own reasons
    // ("the mouse refused it") go to the server's clients only, as the
    // console's line already says as much.
    bool ownLine() const { return m_ownLine; }
    ZvError& setOwnLine() {
        m_ownLine = true;
        return *this;
    }

    // Puts what the caller was doing in front of what is there already.
    ZvError& addContext(const std::string& context) {
        if (!context.empty())
            m_context = m_context.empty() ? context : context + ": " + m_context;
        return *this;
    }

private:
    Kind m_kind = Kind_Failed;
    bool m_ownLine = false;
    std::string m_reason;
    std::string m_context;
};

// The result of an operation that returns nothing else: success, or the
// error that says why not. It converts to true on success, so `if (!x())`
// reads as before; a result dropped on the floor is a warning.
class [[nodiscard]] ZvStatus {
public:
    ZvStatus() = default;
    ZvStatus(ZvError error) : m_failed(true), m_error(std::move(error)) {}
    ZvStatus(ZvError::Kind kind, std::string reason) : ZvStatus(ZvError(kind, std::move(reason))) {}

    explicit operator bool() const { return !m_failed; }
    bool failed() const { return m_failed; }
    // Meaningful only when failed().
    const ZvError& error() const { return m_error; }

    ZvStatus& addContext(const std::string& context) {
        if (m_failed)
            m_error.addContext(context);
        return *this;
    }

private:
    bool m_failed = false;
    ZvError m_error;
};
