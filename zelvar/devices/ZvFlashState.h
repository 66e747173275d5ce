#pragma once

// Boot-loader state during a firmware update, as the device reports it.
enum ZvFlashState {
    FlashState_NotReady = 0,
    FlashState_Ready = 1,
    FlashState_Flashing = 2,
    FlashState_Succeeded = 3,
    FlashState_Failed = 4,
};
