#pragma once
// One line per measured ratio, "RATIO <bench>.<case> <value>", that scripts/bench collects. The
// case is the human label with every run of other characters than letters and digits made one '_'.
#include <cctype>
#include <cstdio>
#include <string>

namespace bench {

inline void printRatio(const char* benchName, const std::string& label, double value)
{
    std::string key;
    for (char c : label) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        else if (!key.empty() && key.back() != '_')
            key += '_';
    }
    while (!key.empty() && key.back() == '_')
        key.pop_back();
    std::printf("RATIO %s.%s %.3f\n", benchName, key.c_str(), value);
}

}  // namespace bench
