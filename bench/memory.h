#pragma once
// A process's proportional set size and private memory, as its smaps_rollup
// gives them, in MiB: resident size would count the libraries every process
// shares as the station's own.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace bench {

inline std::string Memory(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string out;
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("Pss:") && !line.starts_with("Private_")) continue;
    std::istringstream fields(line);
    std::string name;
    double kb = 0;
    fields >> name >> kb;
    char text[64];
    std::snprintf(text, sizeof text, "%s %.1f MiB  ", name.c_str(), kb / 1024);
    out += text;
  }
  return out;
}

}  // namespace bench
