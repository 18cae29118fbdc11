// The upload pre-check: whether a folder may take an upload, and where the core writes it.
#include "pluginexplorer/ExplorerPlugin.h"

#include "pluginexplorer/ExplorerPluginSupport.h"

#include "common/Constants.h"
#include "common/RequestForm.h"

#include "morvath/message/MessageUtil.h"
#include "morvath/util/PathUtil.h"

#include <Poco/Net/HTMLForm.h>

namespace Nerova {
namespace Explorer {

using detail::MessagePtr;

namespace {

const char* const REFUSED = "Upload into this directory not permitted";

} // namespace

void ExplorerPlugin::onUploadFile(const void*, MessagePtr& msg) {
    const Admission admission = admit(msg, true);
    if (admission == Admission::DONE) return;
    // Silence would hold the core's upload until its time-out: the refusal the core reads.
    if (admission == Admission::REFUSED_BY_SHARES) {
        sendUploadAnswer(msg, REFUSED, false, "");
        return;
    }
    Poco::Net::HTMLForm form;
    Common::readQueryForm(msg, form);
    bool allowed = false;
    std::string text;
    std::string folder;
    Util::OpenedFile::Ptr opened;
    try {
        folder = Util::translatePath(form.get("path"));
        std::string ending;
        Util::addEndingSeparator(folder, ending);
        folder = ending;
        // The core writes into what is opened here, wherever the name leads by then.
        if (Util::isAllowedPath(folder, true, true)) opened = detail::openFolder(beneath(msg), folder);
        allowed = static_cast<bool>(opened);
        text = allowed ? "Upload Succeeded" : REFUSED;
    } catch (...) {
        allowed = false;
        text = "Upload Failed: Bad Params";
    }
    sendUploadAnswer(msg, text, allowed, folder, allowed ? opened : Util::OpenedFile::Ptr());
}

void ExplorerPlugin::sendUploadAnswer(MessagePtr& request, const std::string& text, bool allowed, const std::string& folder,
                                      const Util::OpenedFile::Ptr& opened) {
    MessagePtr reply = newReply(request, text);
    reply->m_openedFile = opened;
    (*reply)[HTTP_RESPONSE]["ALLOW"] = Data::VariantField(allowed ? 1 : 0);
    (*reply)[HTTP_RESPONSE]["DIRNAME"] = Data::VariantField(folder);
    Util::MessageUtil::addHTTPResponse(reply, 200, "text/html; charset=utf-8");
    m_dispatcher->postMessage(reply);
}

} // namespace Explorer
} // namespace Nerova
