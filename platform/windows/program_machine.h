#pragma once

#include <windows.h>

#include <optional>

// Whether Windows on a `native` machine starts a program built for
// `machine`, where the system, asked of `machine` as a guest, answered
// `guestSupported` (none: it could not be asked). x86 programs run
// everywhere, but where the system says otherwise; x64 ones on ARM64 only
// where the system says so (Windows 11).
bool MachineRuns(WORD machine, WORD native, std::optional<bool> guestSupported);

// The machine this Windows itself runs on (IMAGE_FILE_MACHINE_*).
WORD NativeMachine();

// What this Windows says of programs for `machine` run as guests; none where
// it cannot say (before Windows 10 1709).
std::optional<bool> GuestMachineSupported(WORD machine);
