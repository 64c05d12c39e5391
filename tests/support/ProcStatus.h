#pragma once

#include <fstream>
#include <string>

// A figure of /proc/self/status (or of another process's status file) in
// KiB ("VmRSS:", "VmHWM:"), -1 if absent.
inline long statusKiB(const char* name, const std::string& path = "/proc/self/status") {
    std::ifstream status(path);
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(name, 0) == 0)
            return std::stol(line.substr(std::string(name).size()));
    return -1;
}
