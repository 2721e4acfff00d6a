#pragma once

// How long a test waits for a condition that holds within milliseconds on a quiet machine.
// QtTest's own default of 5 s is too short for a program under ASan on a machine that is also
// building: a wait that runs out there is a failed test, not a slow one.
constexpr int kWaitMs = 20000;
