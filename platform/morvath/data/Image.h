#pragma once

#include "morvath/Api.h"
#include "morvath/data/RawData.h"
#include "morvath/util/FileDescriptor.h"

#include <boost/shared_ptr.hpp>

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct _GdkPixbuf;

namespace Nerova {
namespace Util {
class OpenedFile;
} // namespace Util

namespace Data {

// A JPEG or PNG picture file, scaled and encoded for the image cache. The constructor reads
// the header only, so a refused picture never costs pixel memory. A decode first reserves the
// memory it will take from "ImageDecodeMemoryBytes", shared by every decode of the process: it
// waits, in the order the decodes came, until that fits beside the decodes running, and one
// that could never fit is refused. Every failure throws Nerova::Exception. Not shared between
// threads.
class MORVATH_API Image {
public:
    // Types of saveToRawData: JPEG of quality 85.
    static const int TYPE_JPEG = 0;

    // The type comes from the file's first bytes, whatever its name says. Throws for any other
    // type, an unreadable header, or more pixels than "MaxImagePixels". No flags are defined.
    Image(const std::string& path, int flags);
    // The picture of a file opened and checked already, read through its descriptor only.
    Image(const boost::shared_ptr<const Util::OpenedFile>& file, int flags);
    ~Image();

    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // Decodes the picture upright, fitted inside width x height with its proportions kept and
    // never enlarged; transparency lies on white. A JPEG is decoded at the smallest of its
    // reduced sizes that still covers the result. A file that ends before its last JPEG marker
    // or PNG chunk fails.
    void resizeImage(int width, int height);
    // Encodes the picture, decoding it at its own size when resizeImage was not called. Type 0
    // is JPEG with no metadata but the colour profile.
    void saveToRawData(int type, boost::shared_ptr<RawData>& data);

    // Upright size: the file's until resizeImage, then the result's.
    int getWidth() const;
    int getHeight() const;
    // EXIF orientation 1 to 8; 1 when the file has none.
    int getOrientation() const;

    // What resizeImage(width, height) reserves while it decodes: the loader's pixels (a JPEG's
    // at its reduced size, with all its coefficients when it is sent in several scans), the
    // result's and the decoders' rows.
    long long decodeMemory(int width, int height) const;

    // Test seams: the decodes started so far in this process, and a function run at the start
    // of each, once its memory is reserved.
    static long long decodeCount();
    static void setDecodeHook(std::function<void()> hook);

private:
    enum Format { FORMAT_JPEG, FORMAT_PNG };

    void readHeader();
    // What a decode into storedWidth x storedHeight (before turning) reserves.
    long long memoryFor(int storedWidth, int storedHeight) const;
    int descriptor() const;
    void decode(int storedWidth, int storedHeight);

    std::string m_path;
    // The file is opened once; every read goes through its descriptor.
    boost::shared_ptr<const Util::OpenedFile> m_file;
    Util::FileDescriptor m_ownFile;
    Format m_format;
    // As stored in the file, before the orientation is applied.
    int m_storedWidth;
    int m_storedHeight;
    int m_orientation;
    // A JPEG's sampling factors (horizontal, vertical) of each component, and whether its
    // decoder holds every coefficient of the picture at once (progressive, or one component
    // a scan).
    std::vector<std::pair<int, int>> m_sampling;
    bool m_wholeCoefficients;
    _GdkPixbuf* m_pixbuf;
    std::string m_iccProfile;
};

} // namespace Data
} // namespace Nerova
