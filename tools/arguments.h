// What every tool here does with its command line first: --help alone prints
// the usage, and anything but the tool's number of arguments, none of them an
// option, is refused with the usage and status 2.
#pragma once

#include <iostream>
#include <optional>
#include <string>

// The status to end with at once, or none to go on.
inline std::optional<int> answer_or_refuse(int argc, char** argv, int count, const char* usage)
{
    if (argc == 2 && std::string(argv[1]) == "--help") {
        std::cout << usage;
        return 0;
    }
    bool fits = argc == count + 1;
    for (int i = 1; fits && i < argc; ++i) {
        fits = argv[i][0] != '-';
    }
    if (!fits) {
        std::cerr << usage;
        return 2;
    }
    return std::nullopt;
}
