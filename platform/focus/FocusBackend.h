#pragma once

#include "focus/FocusWindow.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

// The session's environment as the focus sources see it: the process's own,
// overlaid by what the desktop handed to the user's service manager.
class FocusEnvironment {
public:
    static FocusEnvironment fromProcess();
    // Nullptr when unset or empty.
    const char* get(const std::string& name) const;
    void set(const std::string& name, const std::string& value) { m_values[name] = value; }
    bool operator==(const FocusEnvironment&) const = default;

private:
    std::map<std::string, std::string> m_values;
};

// One way of following the focus on one kind of desktop. A backend lives on
// the focus tracker's thread only; it never blocks that thread for long,
// and the server loop never waits for it at all.
class FocusBackend {
public:
    using Report = std::function<void(const FocusWindow&)>;

    virtual ~FocusBackend() = default;
    virtual const char* name() const = 0;
    // Connects and reports the window focused now; false, with the reason,
    // when this session offers no such source after all.
    virtual bool open(const FocusEnvironment& environment, const Report& report, std::string& why) = 0;
    // Readable when events wait; -1 once closed.
    virtual int descriptor() const = 0;
    // Reads what is ready without waiting for more; false, with the reason,
    // when the source went away.
    virtual bool onReadable(const Report& report, std::string& why) = 0;
    // What the source still waits for before it reports (a desktop's
    // extension not enabled, say); empty when nothing.
    virtual std::string waitingFor() const { return {}; }
};

// The backends in the order they are tried; each names what makes it fit
// the session (an environment variable, a socket), or returns null.
struct FocusBackendCandidate {
    const char* name;
    // Why this backend fits the session; empty when it does not.
    std::string (*fits)(const FocusEnvironment& environment);
    std::unique_ptr<FocusBackend> (*create)();
};

// The executable's base name of a process, from /proc; empty when unknown.
std::string focusExecutableOf(int64_t pid);
