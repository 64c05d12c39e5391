#pragma once

#include <fstream>
#include <string>

// A figure of /proc/self/status in KiB ("VmRSS:", "VmHWM:"), -1 if absent.
inline long statusKiB(const char* name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(name, 0) == 0)
            return std::stol(line.substr(std::string(name).size()));
    return -1;
}
