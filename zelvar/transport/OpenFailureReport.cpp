#include "transport/OpenFailureReport.h"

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
