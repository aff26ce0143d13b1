#pragma once
// A whole file's bytes, for tests that check what was written (empty when it cannot be read), and
// a file written whole.
// Header-only, for the platform tests too.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qltest {

inline std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes bytes as the whole file at path (made or emptied first).
inline void putFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::vector<uint8_t> fileByteVector(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace qltest
