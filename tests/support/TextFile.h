#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace TestSupport {

// The whole file; empty when it cannot be read.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes the file anew with exactly these bytes.
inline void writeFile(const std::string& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

} // namespace TestSupport
