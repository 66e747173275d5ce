#pragma once

#include <string>

// Why a server socket cannot listen on an address and port. Asked after the
// server failed to bind, to tell the user what stands in the way.
enum class ListenProblem {
    None,
    PortTaken,
    AddressNotLocal,
    NoPermission,
    Unknown,
};

ListenProblem checkListen(const std::string& address, int port);
