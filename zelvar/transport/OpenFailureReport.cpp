#include "transport/OpenFailureReport.h"

#include <cstdio>

namespace {
thread_local OpenFailureReport::Capture* t_capture = nullptr;
} // namespace

#ifndef ZVR_UDEV_RULES_FILE
#define ZVR_UDEV_RULES_FILE "70-zvr.rules"
#endif

std::string OpenFailureReport::noPermission(const std::string& device) {
    return "No permission to open " + device +
           ". The udev rule file " ZVR_UDEV_RULES_FILE " gives the logged-in user access to our devices:\n"
           "install it (the zvr package and 'cmake --install' do), then plug the device in again.\n"
           "Without it only root can use the device.\n";
}

std::string OpenFailureReport::inUse() {
    return "The device is in use by another program; stop `zvr server run` (or `systemctl --user stop zvr`) "
           "to "
           "use it from the console.\n";
}

void OpenFailureReport::say(const std::string& text) {
    if (t_capture != nullptr) {
        t_capture->m_text += text;
        return;
    }
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

OpenFailureReport::Capture::Capture() : m_outer(t_capture) {
    t_capture = this;
}

OpenFailureReport::Capture::~Capture() {
    t_capture = m_outer;
}
