#pragma once

#include <string>

namespace qvp_test {

// The content of a committed fixture, by its path below tests/fixtures/
// ("bluetooth/system_profiler_SPBluetoothDataType.txt"); empty when it is missing.
std::string readFixture(const std::string& relativePath);

// What the system profiler reports about Bluetooth on a Mac whose controller is
// at 00-11-22-33-44-55, with one paired mouse.
const char BLUETOOTH_PROFILE_FIXTURE[] = "bluetooth/system_profiler_SPBluetoothDataType.txt";

}  // namespace qvp_test
