// The guest side's operations.
#define NEROVA_WITH_DEFAULTS
#include "common/Constants.h"

#include "pluginfenwyk/FenwykPlugin.h"
#include "pluginfenwyk/FenwykPluginSupport.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>

namespace Nerova {
namespace Fenwyk {

using namespace detail;

// Until their operations are written, these answer the not-found page.
void FenwykPlugin::getCurrentlyDownloadedFiles(const void*, MessagePtr& msg) { sendSyncHTTPResponse(msg, getErrorHTML(""), 200); }

} // namespace Fenwyk
} // namespace Nerova
