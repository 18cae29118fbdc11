/*
 * Joins one hit's fields into an XML element without escaping them; files get a readable size,
 * other types an empty one.
 */
#include "pluginsearch/SearchDetail.h"

#include "morvath/util/PathUtil.h"

namespace Nerova {
namespace Search {

std::string SearchDetail::toXML() const {
    const std::string sizeText = type == "File" ? Util::readableFileSize(size, 0) : std::string();
    return "<search><name>" + name + "</name><type>" + type + "</type><path>" + path + "</path><ext>" + ext +
           "</ext><size>" + sizeText + "</size><modified>" + modified + "</modified></search>";
}

} // namespace Search
} // namespace Nerova
