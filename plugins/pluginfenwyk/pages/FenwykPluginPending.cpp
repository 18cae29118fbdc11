// What the share pages call of the image serving until it is written: a picture's thumbnail
// or slide is answered with the not-found page.
#include "pluginfenwyk/FenwykPlugin.h"

#include "morvath/util/Exception.h"

namespace Nerova {
namespace Fenwyk {

bool FenwykPlugin::sendShareImage(boost::shared_ptr<Nerova::Data::Message>&, boost::shared_ptr<Fenwyk>, const std::string&,
                                  int) {
    throw Nerova::Exception("Share images are not served yet");
}

} // namespace Fenwyk
} // namespace Nerova
