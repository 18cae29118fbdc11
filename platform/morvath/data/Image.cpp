/*
 * Reads the header of a JPEG or PNG file and decodes it through GdkPixbuf into an upright, opaque
 * picture that can be scaled and saved as JPEG. The constructors work out stored size, orientation
 * and sampling factors; resizeImage and saveToRawData call decode while no pixels are held. decode
 * reserves what memoryFor estimates from a process-wide budget, feeds the loader while EndFinder
 * looks for the picture's end, then scales, turns and flattens the result into m_pixbuf. Once that
 * is set, sizes and further resizes come from it and the file is not read again.
 */
#include "morvath/data/Image.h"

#include "morvath/util/DescriptorInputStream.h"
#include "morvath/util/Exception.h"
#include "morvath/util/OpenedFile.h"
#include "morvath/util/ServerSettings.h"

#include <Poco/Condition.h>
#include <Poco/Mutex.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <fcntl.h>
#include <map>
#include <vector>

namespace Nerova {
namespace Data {

namespace {

// The memory reserved by the decodes running, shared by every picture of the process.
struct DecodeBudget {
    // Guards reserved, waiting, nextTicket and sinceTrim. The counter of started decodes is atomic
    // instead, and the hook has a mutex of its own.
    Poco::Mutex mutex;
    Poco::Condition changed;
    long long reserved = 0;
    // The decodes waiting, by ticket, in the order they came.
    std::deque<unsigned long long> waiting;
    unsigned long long nextTicket = 0;
    // Reserved and given back since the freed memory was last handed back to the system.
    long long sinceTrim = 0;
    std::atomic<long long> started{0};
    Poco::FastMutex hookMutex;
    std::function<void()> hook;
};

DecodeBudget& decodeBudget() {
    static DecodeBudget budget;
    return budget;
}

// After this much has been decoded, the allocator's free pages go back to the system: pixels
// taken by many threads at once leave free memory in each thread's arena otherwise.
const long long TRIM_AFTER_BYTES = 64LL << 20;

// Holds a share of the budget for as long as the object lives. The constructor blocks until its
// ticket is first in line and the bytes fit. With a limit of 100 and 70 reserved, a decode asking
// for 40 waits, and one asking for 20 that comes later waits behind it although 90 would fit, so
// small decodes cannot starve a large one.
class Reservation {
public:
    Reservation(long long bytes, const std::string& path) : m_bytes(bytes) {
        DecodeBudget& budget = decodeBudget();
        Poco::Mutex::ScopedLock lock(budget.mutex);
        const unsigned long long ticket = budget.nextTicket++;
        budget.waiting.push_back(ticket);
        for (;;) {
            // Read anew on each pass, so a decode that wakes up judges itself by the limit in
            // force then.
            const long long limit = System::ServerSettings::imageDecodeMemoryBytes();
            if (bytes > limit) {
                // The destructor does not run when a constructor throws, so the ticket has to be
                // taken out here. Left in the queue, it would reach the front and block everyone
                // behind it. The broadcast lets the next decode see that it may have become the
                // first.
                budget.waiting.erase(std::find(budget.waiting.begin(), budget.waiting.end(), ticket));
                budget.changed.broadcast();
                throw Nerova::Exception("The picture needs more memory to decode than \"ImageDecodeMemoryBytes\" allows", path);
            }
            if (budget.waiting.front() == ticket && budget.reserved + bytes <= limit) break;
            // The wait gives up the mutex while sleeping, so other decodes can queue up or return
            // their memory. All sleepers are woken by each change and test the condition again,
            // since only the front ticket may go on.
            budget.changed.wait(budget.mutex);
        }
        budget.waiting.pop_front();
        budget.reserved += bytes;
        // The next in line may fit beside this one.
        budget.changed.broadcast();
    }
    ~Reservation() {
        DecodeBudget& budget = decodeBudget();
        bool trim = false;
        {
            Poco::Mutex::ScopedLock lock(budget.mutex);
            budget.reserved -= m_bytes;
            budget.sinceTrim += m_bytes;
            // Counts bytes returned, not bytes in use: eight decodes of 8 MiB each reach the 64
            // MiB mark and cause one trim.
            if (budget.sinceTrim >= TRIM_AFTER_BYTES) {
                budget.sinceTrim = 0;
                trim = true;
            }
            budget.changed.broadcast();
        }
        // Done after the mutex is released, so that decodes waiting for the budget are not held up
        // while the allocator walks its arenas.
        if (trim) ::malloc_trim(0);
    }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

private:
    long long m_bytes;
};

// Owns one reference of a GObject.
template <class T>
class Ref {
public:
    // Takes over the caller's reference without adding one; an object that also belongs to someone
    // else must be passed through g_object_ref first.
    explicit Ref(T* object = nullptr) : m_object(object) {}
    ~Ref() { reset(); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    T* get() const { return m_object; }
    T* release() {
        T* object = m_object;
        m_object = nullptr;
        return object;
    }
    void reset(T* object = nullptr) {
        if (m_object) g_object_unref(m_object);
        m_object = object;
    }

private:
    T* m_object;
};

// Copies the message before freeing the error, so the caller's pointer must not be used
// afterwards. A null error or message gives a general text.
std::string errorText(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

// The size inside width x height that keeps the proportions of w x h and never enlarges.
void fit(int w, int h, int width, int height, int& outWidth, int& outHeight) {
    if (w <= width && h <= height) {
        outWidth = w;
        outHeight = h;
        return;
    }
    // Compares the proportions by cross multiplication in 64 bits, then rounds the other side to
    // the nearest pixel. For 4000 x 3000 inside 1000 x 1000, 4000000 >= 3000000 fixes the width at
    // 1000, and (3000 * 1000 * 2 + 4000) / 8000 gives a height of 750.
    const long long W = w, H = h;
    if (W * height >= H * width) {
        outWidth = width;
        outHeight = static_cast<int>((H * width * 2 + W) / (W * 2));
    } else {
        outHeight = height;
        outWidth = static_cast<int>((W * height * 2 + H) / (H * 2));
    }
    // A very long picture can round to nothing: 10000 x 1 inside 100 x 100 gives a height of 10200
    // / 20000 = 0, which becomes 1.
    if (outWidth < 1) outWidth = 1;
    if (outHeight < 1) outHeight = 1;
}

// Orientations 5 to 8 include a quarter turn, so the upright width is the stored height and the
// other way round.
bool transposes(int orientation) { return orientation >= 5; }

// Finds the orientation tag in the first directory of an Exif segment. Anything that is not Exif,
// is cut off or holds a value outside 1 to 8 counts as 1, so damaged metadata never stops a
// picture from being read.
int exifOrientation(const std::string& segment) {
    static const std::string EXIF("Exif\0\0", 6);
    // Six bytes of Exif mark and the eight bytes of the TIFF header must be there before the fixed
    // offsets below are read.
    if (segment.size() < 14 || segment.compare(0, 6, EXIF) != 0) return 1;
    const unsigned char* t = reinterpret_cast<const unsigned char*>(segment.data()) + 6;
    const std::size_t n = segment.size() - 6;
    bool little;
    if (t[0] == 'I' && t[1] == 'I')
        little = true;
    else if (t[0] == 'M' && t[1] == 'M')
        little = false;
    else
        return 1;
    auto u16 = [&](std::size_t at) -> unsigned { return little ? t[at] | t[at + 1] << 8 : t[at] << 8 | t[at + 1]; };
    auto u32 = [&](std::size_t at) -> std::uint32_t {
        return little ? std::uint32_t(u16(at)) | std::uint32_t(u16(at + 2)) << 16 : std::uint32_t(u16(at)) << 16 | u16(at + 2);
    };
    if (u16(2) != 42) return 1;
    // Offsets in the directory count from the TIFF header, which is why t and n leave out the Exif
    // mark.
    const std::size_t ifd = u32(4);
    if (ifd + 2 > n) return 1;
    const unsigned count = u16(ifd);
    for (unsigned i = 0; i < count; ++i) {
        const std::size_t entry = ifd + 2 + 12 * std::size_t(i);
        if (entry + 12 > n) return 1;
        // An entry has twelve bytes: tag, type, count and value. A 16-bit value sits at the start
        // of the four-byte value field in either byte order, so it is read at offset 8.
        if (u16(entry) == 0x0112 && u16(entry + 2) == 3) {
            const unsigned value = u16(entry + 8);
            return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
        }
    }
    return 1;
}

// The codes from C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC
// (arithmetic coding conditions), whose contents must not be taken for a size.
bool isFrameHeader(int marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Follows the structure of a picture file as it streams past; complete once the last JPEG
// marker or PNG chunk has gone by. The decoders themselves fill a cut picture with grey.
class EndFinder {
public:
    explicit EndFinder(bool jpeg) : m_jpeg(jpeg) {}

    // How many of the bytes still belong to the picture.
    std::size_t feed(const unsigned char* p, std::size_t n) {
        return m_jpeg ? feedJpeg(p, n) : feedPng(p, n);
    }
    bool complete() const { return m_done; }

private:
    enum State { SEEK, CODE, LENGTH_HIGH, LENGTH_LOW, SKIP, ENTROPY };

    // Walks the markers one byte at a time and keeps its state in members, so a marker or length
    // may be split between two buffers. Segments are passed over by their length, so the end
    // marker of a thumbnail embedded in one does not end the picture.
    std::size_t feedJpeg(const unsigned char* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned char b = p[i];
            switch (m_state) {
            case SEEK:
            case ENTROPY:
                if (b == 0xFF) m_state = CODE;
                break;
            case CODE:
                // Any number of FF bytes may stand before a marker code as filling.
                if (b == 0xFF) break;
                if (b == 0xD9) {
                    m_done = true;
                    return i + 1;
                }
                // These codes have no length field: a stuffed zero, the standalone markers and the
                // restarts inside a scan. The search resumes where it was, in the scan data or
                // between segments.
                if (b == 0x00 || b == 0x01 || b == 0xD8 || (b >= 0xD0 && b <= 0xD7)) {
                    m_state = m_inScan ? ENTROPY : SEEK;
                    break;
                }
                m_marker = b;
                m_state = LENGTH_HIGH;
                break;
            case LENGTH_HIGH:
                m_skip = std::uint64_t(b) << 8;
                m_state = LENGTH_LOW;
                break;
            case LENGTH_LOW:
                m_skip |= b;
                // The length counts its own two bytes: 16 leaves 14 to skip. A length below 2 is
                // treated as an empty segment rather than wrapping round.
                m_skip = m_skip >= 2 ? m_skip - 2 : 0;
                m_state = SKIP;
                if (m_skip == 0) afterSegment();
                break;
            case SKIP: {
                const std::uint64_t take = std::min<std::uint64_t>(m_skip, n - i);
                m_skip -= take;
                // One less than was taken, because the loop adds one itself. With 14 bytes to skip
                // at i = 20 of n = 30, ten are taken, i becomes 29 and the loop ends; the other
                // four come off the next buffer.
                i += static_cast<std::size_t>(take) - 1;
                if (m_skip == 0) afterSegment();
                break;
            }
            }
        }
        return n;
    }

    void afterSegment() {
        m_inScan = m_marker == 0xDA;
        m_state = m_inScan ? ENTROPY : SEEK;
    }

    // Passes over the eight signature bytes, then alternates between an eight-byte chunk header
    // and the chunk's body until IEND has gone by whole. The signature is only counted, as
    // readHeader has compared it already.
    std::size_t feedPng(const unsigned char* p, std::size_t n) {
        std::size_t i = 0;
        while (i < n) {
            if (m_signature < 8) {
                const std::size_t take = std::min<std::size_t>(8 - m_signature, n - i);
                m_signature += take;
                i += take;
            } else if (m_headerBytes < 8) {
                m_header[m_headerBytes++] = p[i++];
                if (m_headerBytes == 8) {
                    // The length covers the data alone, so four bytes are added for the checksum:
                    // IHDR with 13 bytes skips 17, and the empty IEND skips 4.
                    m_skip = (std::uint64_t(m_header[0]) << 24 | std::uint64_t(m_header[1]) << 16 |
                              std::uint64_t(m_header[2]) << 8 | m_header[3]) + 4;
                    m_lastChunk = m_header[4] == 'I' && m_header[5] == 'E' && m_header[6] == 'N' && m_header[7] == 'D';
                }
            } else {
                const std::uint64_t take = std::min<std::uint64_t>(m_skip, n - i);
                m_skip -= take;
                i += static_cast<std::size_t>(take);
                if (m_skip == 0) {
                    if (m_lastChunk) {
                        m_done = true;
                        return i;
                    }
                    m_headerBytes = 0;
                }
            }
        }
        return n;
    }

    bool m_jpeg;
    bool m_done = false;
    State m_state = SEEK;
    bool m_inScan = false;
    int m_marker = 0;
    std::uint64_t m_skip = 0;
    std::size_t m_signature = 0;
    std::size_t m_headerBytes = 0;
    unsigned char m_header[8] = {};
    bool m_lastChunk = false;
};

// What the loader is asked to produce, worked out once it tells the stored size.
struct SizeRequest {
    int targetWidth;
    int targetHeight;
    bool reduce;
    long long maxPixels;
};

// The smallest of a JPEG decoder's reduced sizes (1/8, 1/4, 1/2) of width x height that still
// covers the target; false when only the whole size does.
bool reducedSize(int width, int height, int targetWidth, int targetHeight, int& w, int& h) {
    // Tries the strongest reduction first and rounds up as the decoder does. For 4000 x 3000 with
    // a target of 1000 x 750, 1/8 gives 500 x 375, which is too small, and 1/4 gives exactly 1000
    // x 750.
    for (int denominator = 8; denominator > 1; denominator /= 2) {
        w = (width + denominator - 1) / denominator;
        h = (height + denominator - 1) / denominator;
        if (w >= targetWidth && h >= targetHeight) return true;
    }
    return false;
}

// The pixel limit is applied to the size the loader itself reports, in 64 bits, and not only to
// the one readHeader found.
void onSizePrepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
    const SizeRequest* request = static_cast<const SizeRequest*>(data);
    // A size of 0 stops the loader before it takes any pixel memory.
    if (width < 1 || height < 1 || static_cast<long long>(width) * height > request->maxPixels) {
        gdk_pixbuf_loader_set_size(loader, 0, 0);
        return;
    }
    int w = 0, h = 0;
    if (request->reduce && reducedSize(width, height, request->targetWidth, request->targetHeight, w, h))
        gdk_pixbuf_loader_set_size(loader, w, h);
}

// Closes the loader on every way out, as GdkPixbuf requires.
class LoaderGuard {
public:
    explicit LoaderGuard(GdkPixbufLoader* loader) : m_loader(loader) {}
    ~LoaderGuard() {
        if (!m_closed) gdk_pixbuf_loader_close(m_loader, nullptr);
        g_object_unref(m_loader);
    }
    LoaderGuard(const LoaderGuard&) = delete;
    LoaderGuard& operator=(const LoaderGuard&) = delete;
    GdkPixbufLoader* get() const { return m_loader; }
    bool close(GError** error) {
        // Set before the call, so a close that fails is not repeated by the destructor.
        m_closed = true;
        return gdk_pixbuf_loader_close(m_loader, error) != FALSE;
    }

private:
    GdkPixbufLoader* m_loader;
    bool m_closed = false;
};

// GdkPixbuf reports a failed allocation by returning null; this turns it into an exception before
// the result is used or owned.
GdkPixbuf* checked(GdkPixbuf* pixbuf, const std::string& path) {
    if (!pixbuf) throw Nerova::Exception("Not enough memory for the picture", path);
    return pixbuf;
}

// Returns a reference the caller owns in every case, which is why an orientation that needs no
// change adds one to the source.
GdkPixbuf* upright(GdkPixbuf* source, int orientation, const std::string& path) {
    switch (orientation) {
    case 2:
        return checked(gdk_pixbuf_flip(source, TRUE), path);
    case 3:
        return checked(gdk_pixbuf_rotate_simple(source, GDK_PIXBUF_ROTATE_UPSIDEDOWN), path);
    case 4:
        return checked(gdk_pixbuf_flip(source, FALSE), path);
    case 5:
    case 7: {
        // Both mirror the picture across a diagonal, made of a clockwise turn and a flip. For 5,
        // the top left pixel of a 4 x 3 picture moves to the top right of the 3 x 4 one, and the
        // horizontal flip brings it back to the top left.
        Ref<GdkPixbuf> turned(checked(gdk_pixbuf_rotate_simple(source, GDK_PIXBUF_ROTATE_CLOCKWISE), path));
        return checked(gdk_pixbuf_flip(turned.get(), orientation == 5 ? TRUE : FALSE), path);
    }
    case 6:
        return checked(gdk_pixbuf_rotate_simple(source, GDK_PIXBUF_ROTATE_CLOCKWISE), path);
    case 8:
        return checked(gdk_pixbuf_rotate_simple(source, GDK_PIXBUF_ROTATE_COUNTERCLOCKWISE), path);
    default:
        return GDK_PIXBUF(g_object_ref(source));
    }
}

GdkPixbuf* onWhite(GdkPixbuf* source, const std::string& path) {
    if (!gdk_pixbuf_get_has_alpha(source)) return GDK_PIXBUF(g_object_ref(source));
    const int w = gdk_pixbuf_get_width(source);
    const int h = gdk_pixbuf_get_height(source);
    GdkPixbuf* white = checked(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h), path);
    // A new pixbuf's memory is not cleared, so the white has to be painted before the source is
    // blended over it.
    gdk_pixbuf_fill(white, 0xFFFFFFFF);
    gdk_pixbuf_composite(source, white, 0, 0, w, h, 0, 0, 1, 1, GDK_INTERP_NEAREST, 255);
    return white;
}

} // namespace

Image::Image(const std::string& path, int)
    : m_path(path), m_format(FORMAT_JPEG), m_storedWidth(0), m_storedHeight(0), m_orientation(1), m_wholeCoefficients(false),
      m_pixbuf(nullptr) {
    // The system call stops at the first NUL and would open a different, shorter path than the one
    // named in messages.
    if (path.find('\0') != std::string::npos) throw Nerova::Exception("The picture's path holds a NUL byte");
    m_ownFile.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    readHeader();
    // Multiplied in 64 bits: a JPEG of 65535 x 65535 has 4294836225 pixels, more than an int
    // holds.
    if (static_cast<long long>(m_storedWidth) * m_storedHeight > System::ServerSettings::maxImagePixels())
        throw Nerova::Exception("The picture has more pixels than allowed", path);
}

// Keeps the shared pointer, so the descriptor stays open until a later decode, however long after
// this constructor the caller drops its own.
Image::Image(const boost::shared_ptr<const Util::OpenedFile>& file, int)
    : m_path(file ? file->path() : std::string()), m_file(file), m_format(FORMAT_JPEG), m_storedWidth(0), m_storedHeight(0),
      m_orientation(1), m_pixbuf(nullptr) {
    readHeader();
    if (static_cast<long long>(m_storedWidth) * m_storedHeight > System::ServerSettings::maxImagePixels())
        throw Nerova::Exception("The picture has more pixels than allowed", m_path);
}

int Image::descriptor() const { return m_file ? m_file->descriptor() : m_ownFile.get(); }

Image::~Image() {
    if (m_pixbuf) g_object_unref(m_pixbuf);
}

void Image::readHeader() {
    if (descriptor() < 0) throw Nerova::Exception("Cannot read the picture", m_path);
    Util::DescriptorInputStream in(descriptor());
    // Throws at the end of the file, so the parsing below needs no check after each read.
    auto byte = [&]() -> int {
        const int c = in.get();
        if (c == std::char_traits<char>::eof()) throw Nerova::Exception("The picture's header is cut short", m_path);
        return c;
    };
    auto word = [&]() -> int {
        // Read in a statement of its own, because C++ does not fix which operand of | is evaluated
        // first.
        const int high = byte();
        return high << 8 | byte();
    };
    unsigned char signature[8] = {};
    in.read(reinterpret_cast<char*>(signature), 8);
    const std::streamsize got = in.gcount();
    static const unsigned char PNG[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (got == 8 && std::equal(PNG, PNG + 8, signature)) {
        m_format = FORMAT_PNG;
        const int lengthHigh = word();
        const int lengthLow = word();
        std::string type(4, '\0');
        for (char& c : type) c = static_cast<char>(byte());
        // A PNG must begin with an IHDR chunk of exactly 13 bytes; nothing else can supply the
        // size.
        if (lengthHigh != 0 || lengthLow != 13 || type != "IHDR") throw Nerova::Exception("The PNG has no header chunk", m_path);
        const long long width = static_cast<long long>(word()) << 16 | word();
        const long long height = static_cast<long long>(word()) << 16 | word();
        if (width < 1 || height < 1 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
            throw Nerova::Exception("The PNG's size cannot be read", m_path);
        m_storedWidth = static_cast<int>(width);
        m_storedHeight = static_cast<int>(height);
        return;
    }
    if (got < 3 || signature[0] != 0xFF || signature[1] != 0xD8 || signature[2] != 0xFF)
        throw Nerova::Exception("Not a JPEG or PNG picture", m_path);
    m_format = FORMAT_JPEG;
    in.seekg(2);
    bool framed = false;
    try {
        for (;;) {
            if (byte() != 0xFF) continue;
            int marker = byte();
            while (marker == 0xFF) marker = byte();
            if (marker == 0x00 || marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) continue;
            // Header reading ends at the first scan or at the end marker. By then a frame header
            // must have been seen, or there is no size to work with.
            if (marker == 0xD9 || marker == 0xDA) {
                if (!framed) throw Nerova::Exception("The JPEG has no frame header", m_path);
                // A first scan without every component: the decoder keeps all the coefficients
                // until the last scan has come.
                if (marker == 0xDA) {
                    word();
                    if (static_cast<std::size_t>(byte()) < m_sampling.size()) m_wholeCoefficients = true;
                }
                return;
            }
            const int length = word();
            if (length < 2) throw Nerova::Exception("The JPEG's header cannot be read", m_path);
            std::string segment(static_cast<std::size_t>(length - 2), '\0');
            in.read(&segment[0], length - 2);
            if (in.gcount() != length - 2) throw Nerova::Exception("The picture's header is cut short", m_path);
            // Later segments are still read to get to the first scan, but their contents no longer
            // matter. An orientation that comes after the frame header is therefore ignored.
            if (framed) continue;
            // Other metadata also uses this marker, so each such segment is tried until one gives
            // an orientation other than 1.
            if (marker == 0xE1 && m_orientation == 1) {
                m_orientation = exifOrientation(segment);
            } else if (isFrameHeader(marker)) {
                if (segment.size() < 6) throw Nerova::Exception("The JPEG's header cannot be read", m_path);
                const unsigned char* s = reinterpret_cast<const unsigned char*>(segment.data());
                // The payload holds the precision, height, width and number of components, then
                // three bytes for each component. A sampling byte of 0x21 means 2 horizontally and
                // 1 vertically. The loop also stops at the end of the segment if the count
                // promises more.
                m_storedHeight = s[1] << 8 | s[2];
                m_storedWidth = s[3] << 8 | s[4];
                if (m_storedWidth < 1 || m_storedHeight < 1) throw Nerova::Exception("The JPEG's size cannot be read", m_path);
                for (std::size_t i = 0; i < s[5] && 8 + 3 * i < segment.size(); ++i)
                    m_sampling.emplace_back(s[7 + 3 * i] >> 4, s[7 + 3 * i] & 0x0F);
                // Progressive frames.
                m_wholeCoefficients = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
                framed = true;
            }
        }
    } catch (Nerova::Exception&) {
        // Past the frame header the decoder tells what is wrong with the rest.
        if (!framed) throw;
    }
}

// Estimates the peak of one decode from the header alone. A plain 4000 x 3000 JPEG made into 1000
// x 750 counts 3000000 bytes loaded, 9000000 for the result's copies, 512000 for rows and 1048576
// fixed, 13560576 in all. The test for a reduced size must match the one decode gives the loader,
// or the reservation would not fit the work.
long long Image::memoryFor(int storedWidth, int storedHeight) const {
    const long long width = m_storedWidth;
    const long long height = m_storedHeight;
    // The loader's picture, at four bytes a pixel whatever its channels.
    long long loadedWidth = width, loadedHeight = height;
    int w = 0, h = 0;
    if (m_format == FORMAT_JPEG && (storedWidth < m_storedWidth || storedHeight < m_storedHeight) &&
        reducedSize(m_storedWidth, m_storedHeight, storedWidth, storedHeight, w, h)) {
        loadedWidth = w;
        loadedHeight = h;
    }
    long long bytes = 4 * loadedWidth * loadedHeight;
    if (m_format == FORMAT_JPEG && m_wholeCoefficients) {
        // Two bytes a coefficient, 64 a block, each component in whole blocks of its own size.
        int maxH = 1, maxV = 1;
        for (const std::pair<int, int>& f : m_sampling) {
            maxH = std::max(maxH, f.first);
            maxV = std::max(maxV, f.second);
        }
        const std::vector<std::pair<int, int>> sampling = m_sampling.empty() ? std::vector<std::pair<int, int>>(3, {1, 1}) : m_sampling;
        for (const std::pair<int, int>& f : sampling) {
            const long long fh = std::max(1, f.first), fv = std::max(1, f.second);
            // A component's size shrinks by its share of the largest factor, then its blocks round
            // up to whole groups. In a 4000 x 3000 picture with factors 2 x 2, 1 x 1 and 1 x 1,
            // the first takes 500 x 376 blocks and the others 250 x 188 each, together 36096000
            // bytes.
            const long long columns = (width * fh + maxH - 1) / maxH;
            const long long rows = (height * fv + maxV - 1) / maxV;
            const long long blocksAcross = ((columns + 7) / 8 + fh - 1) / fh * fh;
            const long long blocksDown = ((rows + 7) / 8 + fv - 1) / fv * fv;
            bytes += blocksAcross * blocksDown * 128;
        }
    }
    // Scaled, turned and laid on white: three pictures of the result's size at most.
    bytes += 3 * 4LL * storedWidth * storedHeight;
    // The decoders' rows, at their widest (16-bit PNG rows, one JPEG row of blocks).
    return bytes + 128 * width + (1LL << 20);
}

// Goes through the same fitting and swapping as resizeImage before its decode, so the two must be
// changed together. An empty target gives 0 here, where resizeImage throws.
long long Image::decodeMemory(int width, int height) const {
    if (width < 1 || height < 1) return 0;
    int w = 0, h = 0;
    fit(getWidth(), getHeight(), width, height, w, h);
    if (transposes(m_orientation)) std::swap(w, h);
    return memoryFor(w, h);
}

void Image::decode(int storedWidth, int storedHeight) {
    // Declared first so that it is destroyed last, after the loader and the intermediate pictures
    // have been freed.
    Reservation reservation(memoryFor(storedWidth, storedHeight), m_path);
    DecodeBudget& budget = decodeBudget();
    ++budget.started;
    std::function<void()> hook;
    {
        Poco::FastMutex::ScopedLock lock(budget.hookMutex);
        // Copied under the lock and called outside it, so a hook may take its time or call
        // setDecodeHook without a deadlock.
        hook = budget.hook;
    }
    if (hook) hook();

    GError* error = nullptr;
    GdkPixbufLoader* made = gdk_pixbuf_loader_new_with_type(m_format == FORMAT_JPEG ? "jpeg" : "png", &error);
    if (!made) throw Nerova::Exception("No loader for the picture: " + errorText(error), m_path);
    LoaderGuard loader(made);
    SizeRequest request{storedWidth, storedHeight,
                        m_format == FORMAT_JPEG && (storedWidth < m_storedWidth || storedHeight < m_storedHeight),
                        System::ServerSettings::maxImagePixels()};
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(onSizePrepared), &request);

    Util::DescriptorInputStream in(descriptor());
    EndFinder end(m_format == FORMAT_JPEG);
    std::vector<char> buffer(64 * 1024);
    while (!end.complete()) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::size_t got = static_cast<std::size_t>(in.gcount());
        if (got == 0) break;
        // Only bytes up to the picture's end reach the loader; whatever follows it in the file is
        // dropped.
        const std::size_t used = end.feed(reinterpret_cast<const unsigned char*>(buffer.data()), got);
        if (!gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(buffer.data()), used, &error))
            throw Nerova::Exception("Cannot decode the picture: " + errorText(error), m_path);
    }
    if (!end.complete()) throw Nerova::Exception("The picture file is cut short", m_path);
    // The loader may report errors only when closed, so the result has to be checked before the
    // pixbuf is taken.
    if (!loader.close(&error)) throw Nerova::Exception("Cannot decode the picture: " + errorText(error), m_path);
    GdkPixbuf* loaded = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!loaded) throw Nerova::Exception("Cannot decode the picture", m_path);

    const gchar* profile = gdk_pixbuf_get_option(loaded, "icc-profile");
    // The string belongs to the loaded picture, while saveToRawData needs it after that picture is
    // gone.
    m_iccProfile = profile ? profile : "";
    Ref<GdkPixbuf> scaled(GDK_PIXBUF(g_object_ref(loaded)));
    // A reduced size seldom matches exactly: for 800 x 600 out of 4000 x 3000 the loader gives
    // 1000 x 750, and this step does the rest. It comes before turning because the target is given
    // as the file stores it.
    if (gdk_pixbuf_get_width(loaded) != storedWidth || gdk_pixbuf_get_height(loaded) != storedHeight)
        scaled.reset(checked(gdk_pixbuf_scale_simple(loaded, storedWidth, storedHeight, GDK_INTERP_BILINEAR), m_path));
    Ref<GdkPixbuf> turned(upright(scaled.get(), m_orientation, m_path));
    Ref<GdkPixbuf> done(onWhite(turned.get(), m_path));
    // Replaced only once every step has succeeded, so a decode that throws leaves m_pixbuf as it
    // was.
    if (m_pixbuf) g_object_unref(m_pixbuf);
    m_pixbuf = done.release();
}

void Image::resizeImage(int width, int height) {
    if (width < 1 || height < 1) throw Nerova::Exception("A picture cannot be resized to nothing", m_path);
    int w = 0, h = 0;
    // A second resize starts from the pixels held and reserves nothing. It cannot bring back
    // detail: after a resize to 200 x 200, asking for 1000 x 1000 changes nothing.
    if (m_pixbuf) {
        fit(gdk_pixbuf_get_width(m_pixbuf), gdk_pixbuf_get_height(m_pixbuf), width, height, w, h);
        if (w == gdk_pixbuf_get_width(m_pixbuf) && h == gdk_pixbuf_get_height(m_pixbuf)) return;
        GdkPixbuf* scaled = checked(gdk_pixbuf_scale_simple(m_pixbuf, w, h, GDK_INTERP_BILINEAR), m_path);
        g_object_unref(m_pixbuf);
        m_pixbuf = scaled;
        return;
    }
    fit(getWidth(), getHeight(), width, height, w, h);
    // The fitted size is upright, but decode wants the stored one. A 4000 x 3000 file with
    // orientation 6 is 3000 x 4000 upright, fits 1000 x 1000 as 750 x 1000 and is decoded as 1000
    // x 750.
    if (transposes(m_orientation)) std::swap(w, h);
    decode(w, h);
}

void Image::saveToRawData(int type, boost::shared_ptr<RawData>& data) {
    if (type != TYPE_JPEG) throw Nerova::Exception("Unknown picture type for saving", m_path);
    if (!m_pixbuf) decode(m_storedWidth, m_storedHeight);
    // The save call takes two parallel arrays ended by null, with non-const strings that it only
    // reads. The profile's pointer leads into m_iccProfile, which must not change before the call
    // returns.
    std::vector<char*> keys{const_cast<char*>("quality")};
    std::vector<char*> values{const_cast<char*>("85")};
    if (!m_iccProfile.empty()) {
        keys.push_back(const_cast<char*>("icc-profile"));
        values.push_back(const_cast<char*>(m_iccProfile.c_str()));
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    gchar* bytes = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    if (!gdk_pixbuf_save_to_bufferv(m_pixbuf, &bytes, &size, "jpeg", keys.data(), values.data(), &error))
        throw Nerova::Exception("Cannot encode the picture: " + errorText(error), m_path);
    data.reset(new RawData(bytes, size));
    g_free(bytes);
}

int Image::getWidth() const {
    if (m_pixbuf) return gdk_pixbuf_get_width(m_pixbuf);
    return transposes(m_orientation) ? m_storedHeight : m_storedWidth;
}

int Image::getHeight() const {
    if (m_pixbuf) return gdk_pixbuf_get_height(m_pixbuf);
    return transposes(m_orientation) ? m_storedWidth : m_storedHeight;
}

int Image::getOrientation() const { return m_orientation; }

long long Image::decodeCount() { return decodeBudget().started; }

// A decode that has already copied the old hook still runs it. An empty function turns the hook
// off.
void Image::setDecodeHook(std::function<void()> hook) {
    DecodeBudget& budget = decodeBudget();
    Poco::FastMutex::ScopedLock lock(budget.hookMutex);
    budget.hook = std::move(hook);
}

} // namespace Data
} // namespace Nerova
