#pragma once

#include "morvath/Api.h"

#include <istream>
#include <streambuf>
#include <vector>

namespace Nerova {
namespace Util {

// Reads an open file from its start through its descriptor, which stays the caller's. It reads
// at positions of its own (pread), so others may read the same descriptor at the same time.
// Seeking is supported; a read error ends the stream like its end.
class MORVATH_API DescriptorInputStream : public std::istream {
public:
    explicit DescriptorInputStream(int fd);

private:
    class Buffer : public std::streambuf {
    public:
        explicit Buffer(int fd);

    protected:
        int_type underflow() override;
        pos_type seekoff(off_type offset, std::ios_base::seekdir way, std::ios_base::openmode which) override;
        pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

    private:
        int m_fd;
        // The file position of the buffer's first byte.
        long long m_start;
        std::vector<char> m_bytes;
    };

    Buffer m_buffer;
};

} // namespace Util
} // namespace Nerova
