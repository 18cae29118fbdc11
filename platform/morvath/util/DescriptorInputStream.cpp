/*
 * Feeds an istream from a descriptor in blocks of up to 64 KiB. The reading position is the
 * block's file position plus the offset of the get pointer in it, which also holds when no block
 * is loaded and the pointers are null. Reading loads the block after the present one; seeking
 * moves inside the block or drops it and notes the new position for the next read.
 */
#include "morvath/util/DescriptorInputStream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Nerova {
namespace Util {

namespace {

const std::size_t BUFFER_BYTES = 64 * 1024;

} // namespace

DescriptorInputStream::Buffer::Buffer(int fd) : m_fd(fd), m_start(0), m_bytes(BUFFER_BYTES) { setg(nullptr, nullptr, nullptr); }

DescriptorInputStream::Buffer::int_type DescriptorInputStream::Buffer::underflow() {
    if (gptr() && gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // After a full block at 0 this is 65536; after a seek that dropped the block it is the target
    // itself.
    const long long next = m_start + (egptr() - eback());
    ssize_t got;
    do {
        got = ::pread(m_fd, m_bytes.data(), m_bytes.size(), static_cast<off_t>(next));
    } while (got < 0 && errno == EINTR);
    // The old block and its position stay in place, so the position can still be told at the end.
    if (got <= 0) return traits_type::eof();
    m_start = next;
    setg(m_bytes.data(), m_bytes.data(), m_bytes.data() + got);
    return traits_type::to_int_type(*gptr());
}

DescriptorInputStream::Buffer::pos_type DescriptorInputStream::Buffer::seekoff(off_type offset, std::ios_base::seekdir way,
                                                                               std::ios_base::openmode which) {
    if (!(which & std::ios_base::in)) return pos_type(off_type(-1));
    const long long current = m_start + (gptr() - eback());
    long long target;
    if (way == std::ios_base::beg) {
        target = offset;
    } else if (way == std::ios_base::cur) {
        target = current + offset;
    } else {
        struct stat status {};
        if (::fstat(m_fd, &status) != 0) return pos_type(off_type(-1));
        target = static_cast<long long>(status.st_size) + offset;
    }
    // A target past the end is accepted; the next read there reports the end.
    if (target < 0) return pos_type(off_type(-1));
    // Within the bytes at hand: no read.
    if (eback() && target >= m_start && target < m_start + (egptr() - eback())) {
        setg(eback(), eback() + (target - m_start), egptr());
    } else {
        m_start = target;
        setg(nullptr, nullptr, nullptr);
    }
    return pos_type(target);
}

DescriptorInputStream::Buffer::pos_type DescriptorInputStream::Buffer::seekpos(pos_type position, std::ios_base::openmode which) {
    return seekoff(off_type(position), std::ios_base::beg, which);
}

// The base is built before m_buffer, so it starts with no buffer, which sets badbit; rdbuf
// attaches the finished one and clears the state.
DescriptorInputStream::DescriptorInputStream(int fd) : std::istream(nullptr), m_buffer(fd) { rdbuf(&m_buffer); }

} // namespace Util
} // namespace Nerova
