#pragma once

#include "focus/FocusBackend.h"

#include <systemd/sd-bus.h>

#include <string>

// GNOME Shell and KDE Plasma (KWin) tell nobody outside which window has the
// focus; code running inside them does. zvr owns a name on the session bus
// (kBusName) and a small script inside the desktop calls its method
// WindowActivated(appId, title, pid) at every activation: the GNOME Shell
// extension zvr ships, or a KWin script that zvr loads over D-Bus
// (org.kde.KWin /Scripting loadScript). The name carries the interface's
// version; a changed call gets a new one.
class DesktopBusBackend : public FocusBackend {
public:
    static constexpr const char* kBusName = "org.zvr.Focus1";
    static constexpr const char* kObjectPath = "/org/zvr/Focus1";
    static constexpr const char* kInterface = "org.zvr.Focus1";
    static constexpr const char* kExtensionUuid = "focus@zvr";
    static constexpr const char* kKwinPluginName = "zvr-focus";

    enum class Desktop { Gnome, Kde };

    explicit DesktopBusBackend(Desktop desktop) : m_desktop(desktop) {}
    ~DesktopBusBackend() override;

    const char* name() const override { return m_desktop == Desktop::Gnome ? "gnome" : "kwin"; }
    bool open(const FocusEnvironment& environment, const Report& report, std::string& why) override;
    int descriptor() const override;
    bool onReadable(const Report& report, std::string& why) override;
    std::string waitingFor() const override { return m_waiting; }

    // The KWin script: Plasma 6's windowActivated, Plasma 5's clientActivated.
    static const char* kwinScript();

    // The bus method; `self` is the backend.
    static int onWindowActivated(sd_bus_message* message, void* self, sd_bus_error* error);

private:
    void checkExtension();
    bool loadKwinScript(std::string& why);

    Desktop m_desktop;
    sd_bus* m_bus = nullptr;
    sd_bus_slot* m_slot = nullptr;
    const Report* m_report = nullptr;
    std::string m_waiting;
};
