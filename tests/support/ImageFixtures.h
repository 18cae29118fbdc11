#pragma once

// Picture files made by the tests themselves: JPEG and PNG fixtures with gdk-pixbuf, EXIF and
// colour profiles spliced in by hand, hand-made headers of huge pictures, and a reader of the
// process's peak memory.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <Poco/Checksum.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace TestSupport {

struct Rgb {
    int r, g, b;
};

// A w x h picture of one colour whose top-left corner (an eighth of each side) is red.
inline GdkPixbuf* markedPixbuf(int w, int h, bool alpha = false, int alphaValue = 255) {
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha ? TRUE : FALSE, 8, w, h);
    const int channels = gdk_pixbuf_get_n_channels(p);
    const int stride = gdk_pixbuf_get_rowstride(p);
    guchar* pixels = gdk_pixbuf_get_pixels(p);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            guchar* px = pixels + y * stride + x * channels;
            const bool corner = x < (w + 7) / 8 && y < (h + 7) / 8;
            px[0] = corner ? 255 : 20;
            px[1] = corner ? 0 : 90;
            px[2] = corner ? 0 : 200;
            if (alpha) px[3] = static_cast<guchar>(alphaValue);
        }
    return p;
}

inline std::string encode(GdkPixbuf* p, const char* type, const char* key = nullptr, const char* value = nullptr) {
    gchar* bytes = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    gboolean ok = key ? gdk_pixbuf_save_to_buffer(p, &bytes, &size, type, &error, key, value, nullptr)
                      : gdk_pixbuf_save_to_buffer(p, &bytes, &size, type, &error, nullptr);
    if (!ok) {
        std::string message = error ? error->message : "?";
        if (error) g_error_free(error);
        throw std::runtime_error("cannot encode fixture: " + message);
    }
    std::string out(bytes, size);
    g_free(bytes);
    return out;
}

inline std::string markedJpeg(int w, int h) {
    GdkPixbuf* p = markedPixbuf(w, h);
    std::string out = encode(p, "jpeg", "quality", "90");
    g_object_unref(p);
    return out;
}

inline std::string markedPng(int w, int h, bool alpha = false, int alphaValue = 255) {
    GdkPixbuf* p = markedPixbuf(w, h, alpha, alphaValue);
    std::string out = encode(p, "png");
    g_object_unref(p);
    return out;
}

// One JPEG segment: marker, big-endian length, payload.
inline std::string segment(unsigned char marker, const std::string& payload) {
    const std::size_t length = payload.size() + 2;
    std::string out;
    out += '\xFF';
    out += static_cast<char>(marker);
    out += static_cast<char>((length >> 8) & 0xFF);
    out += static_cast<char>(length & 0xFF);
    return out + payload;
}

// The JPEG with an EXIF block carrying the orientation, right after its start marker.
inline std::string withOrientation(const std::string& jpeg, int orientation) {
    std::string tiff("II*\0\x08\0\0\0", 8);
    tiff += std::string("\x01\0", 2);                                       // one entry
    tiff += std::string("\x12\x01\x03\0\x01\0\0\0", 8);                     // orientation, SHORT, 1
    tiff += static_cast<char>(orientation);
    tiff += std::string("\0\0\0", 3);
    tiff += std::string("\0\0\0\0", 4);                                     // no next IFD
    return jpeg.substr(0, 2) + segment(0xE1, std::string("Exif\0\0", 6) + tiff) + jpeg.substr(2);
}

// The JPEG with a colour profile of the given bytes, in one APP2 block.
inline std::string withColourProfile(const std::string& jpeg, const std::string& profile) {
    return jpeg.substr(0, 2) + segment(0xE2, std::string("ICC_PROFILE\0\x01\x01", 14) + profile) + jpeg.substr(2);
}

inline std::string bigEndian32(std::uint32_t v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
    return out;
}

inline std::string pngChunk(const std::string& type, const std::string& data) {
    Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
    crc.update(type + data);
    return bigEndian32(static_cast<std::uint32_t>(data.size())) + type + data + bigEndian32(crc.checksum());
}

// A well-formed PNG of the given size whose pixel data is a few bytes: only its header is real.
inline std::string hugePng(std::uint32_t w, std::uint32_t h) {
    const std::string header = bigEndian32(w) + bigEndian32(h) + std::string("\x08\x06\0\0\0", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", std::string("\x78\x9c\x03\0\0\0\0\x01", 8)) +
           pngChunk("IEND", "");
}

// A JPEG frame header of the given size followed by the end marker.
inline std::string hugeJpeg(int w, int h) {
    std::string frame;
    frame += '\x08';
    frame += static_cast<char>((h >> 8) & 0xFF);
    frame += static_cast<char>(h & 0xFF);
    frame += static_cast<char>((w >> 8) & 0xFF);
    frame += static_cast<char>(w & 0xFF);
    frame += '\x03';
    frame += std::string("\x01\x22\x00\x02\x11\x01\x03\x11\x01", 9);
    return std::string("\xFF\xD8", 2) + segment(0xC0, frame) + std::string("\xFF\xD9", 2);
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

// A decoded picture of the code under test.
class Decoded {
public:
    explicit Decoded(const std::string& bytes) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
        gdk_pixbuf_loader_close(loader, nullptr);
        GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader);
        if (p) m_pixbuf = GDK_PIXBUF(g_object_ref(p));
        GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader);
        if (format) {
            gchar* name = gdk_pixbuf_format_get_name(format);
            m_format = name;
            g_free(name);
        }
        g_object_unref(loader);
    }
    ~Decoded() {
        if (m_pixbuf) g_object_unref(m_pixbuf);
    }
    Decoded(const Decoded&) = delete;
    Decoded& operator=(const Decoded&) = delete;

    bool ok() const { return m_pixbuf != nullptr; }
    const std::string& format() const { return m_format; }
    int width() const { return m_pixbuf ? gdk_pixbuf_get_width(m_pixbuf) : 0; }
    int height() const { return m_pixbuf ? gdk_pixbuf_get_height(m_pixbuf) : 0; }
    bool hasAlpha() const { return m_pixbuf && gdk_pixbuf_get_has_alpha(m_pixbuf); }
    Rgb pixel(int x, int y) const {
        const guchar* px = gdk_pixbuf_get_pixels(m_pixbuf) + y * gdk_pixbuf_get_rowstride(m_pixbuf) +
                           x * gdk_pixbuf_get_n_channels(m_pixbuf);
        return Rgb{px[0], px[1], px[2]};
    }
    bool isRed(int x, int y) const {
        Rgb c = pixel(x, y);
        return c.r > 200 && c.g < 60 && c.b < 60;
    }

private:
    GdkPixbuf* m_pixbuf = nullptr;
    std::string m_format;
};

// The JPEG markers of a file, in order, up to its first scan.
inline std::string jpegMarkers(const std::string& jpeg) {
    std::string out;
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF) {
        const unsigned char marker = static_cast<unsigned char>(jpeg[at + 1]);
        const std::size_t length = static_cast<unsigned char>(jpeg[at + 2]) << 8 | static_cast<unsigned char>(jpeg[at + 3]);
        std::ostringstream name;
        name << std::hex << std::uppercase << int(marker);
        if (marker == 0xE1 || marker == 0xE2) name << ":" << jpeg.substr(at + 4, marker == 0xE1 ? 4 : 11).c_str();
        out += (out.empty() ? "" : " ") + name.str();
        if (marker == 0xDA) break;
        at += 2 + length;
    }
    return out;
}

// The process's peak resident memory in KiB since the last reset.
inline long long peakRssKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, 6, "VmHWM:") == 0) return std::stoll(line.substr(6));
    return -1;
}

// A memory bound in KiB for a process built with the thread sanitizer too, whose shadow of
// every byte the process touches counts in its resident size.
inline long long withSanitizerShadowKb(long long kb) {
#ifdef __SANITIZE_THREAD__
    return kb * 8;
#else
    return kb;
#endif
}

// Starts the peak over at the current size; false when the system does not allow it.
inline bool resetPeakRss() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    return static_cast<bool>(clear);
}

} // namespace TestSupport
