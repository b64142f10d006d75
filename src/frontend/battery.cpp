/*
 * Copies the cartridge RAM between CpuMemory and a file. Loading checks the whole file before it
 * touches memory; saving takes a snapshot of the bytes and hands it to replaceFile.
 */
#include "frontend/battery.h"

#include <cerrno>
#include <cstring>

#include "cart/cpu_bus.h"
#include "host/host.h"

std::string batteryRamBytes() {
    std::string bytes(batteryRamSize, '\0');
    for (int32_t i = 0; i < batteryRamSize; ++i) bytes[i] = static_cast<char>(CpuMemory[batteryRamStart + i] & 0xFF);
    return bytes;
}

bool loadBatteryFile(const std::string& path, bool& missing, std::string& error) {
    missing = false;
    std::string bytes, reason;
    if (!readWholeFile(path, batteryRamSize, bytes, reason)) {
        // The failure arrives only as text, so a missing file is told from others by comparing
        // with the system's ENOENT message.
        missing = reason == std::strerror(ENOENT);
        error = path + ": " + reason;
        return false;
    }
    if (bytes.size() != static_cast<size_t>(batteryRamSize)) {
        error = path + ": not a battery save (" + std::to_string(bytes.size()) + " bytes, a save holds " +
                std::to_string(batteryRamSize) + ")";
        return false;
    }
    for (int32_t i = 0; i < batteryRamSize; ++i) CpuMemory[batteryRamStart + i] = static_cast<uint8_t>(bytes[i]);
    return true;
}

bool saveBatteryFile(const std::string& path, std::string& error) {
    if (replaceFile(path, batteryRamBytes(), error)) return true;
    // replaceFile has left its reason in error; the path goes in front.
    error = path + ": " + error;
    return false;
}
