// Battery saves: the cartridge RAM at 0x6000-0x7FFF of an image whose header
// sets the battery flag, kept in a file of exactly those 8192 bytes between
// runs. The machine itself never reads the flag; the window's session and
// the runner's --battery option read and write the file around it.
#pragma once

#include <cstdint>
#include <string>

constexpr int32_t batteryRamStart = 0x6000;
constexpr int32_t batteryRamSize = 0x2000;

// 0x6000-0x7FFF as they are now, one byte each.
std::string batteryRamBytes();

// Reads the file into 0x6000-0x7FFF. A missing file sets `missing` and
// changes nothing; one of another size, or one that cannot be read, is
// refused with error set ("<path>: <what is wrong>"), also changing nothing.
bool loadBatteryFile(const std::string& path, bool& missing, std::string& error);
// Writes 0x6000-0x7FFF to the file, replacing it whole.
bool saveBatteryFile(const std::string& path, std::string& error);
