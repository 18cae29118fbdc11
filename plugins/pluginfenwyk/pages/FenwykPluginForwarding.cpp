// Guests' file operations and media requests: tested against their shares, stamped and handed
// on to the explorer plug-in or to the core.
#define NEROVA_WITH_DEFAULTS
#include "common/Constants.h"

#include "pluginfenwyk/FenwykPlugin.h"
#include "pluginfenwyk/FenwykPluginSupport.h"
#include "pluginfenwyk/service/RequestForms.h"

#include "morvath/util/PathUtil.h"

#include <Poco/Net/HTMLForm.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <algorithm>
#include <vector>

namespace Nerova {
namespace Fenwyk {

using namespace detail;

namespace {

const char* const EXPLORER = "explorer";

// How a parameter becomes the path that is tested: the form the receiver acts on.
enum class PathForm {
    AS_READ,
    // percent-decoded once more, as the core reads it
    DECODED_AGAIN,
    // as the explorer translates it
    TRANSLATED,
    // the explorer acts on the translation; the value itself must pass as well
    AS_READ_AND_TRANSLATED,
};

// The explorer group goes to the explorer allowed or not, needs write access and carries the
// verdict in the stamp; the core group goes to "UserManager" only when allowed.
struct GuestForward {
    const char* operation;
    bool toExplorer;
    bool fromBody;
    const char* parameters[2];
    PathForm form;
    bool logDownload;
};

const GuestForward FORWARDS[] = {
    {"getmetadatainfo", false, false, {"name", nullptr}, PathForm::AS_READ, false},
    {"getvideocaps", false, false, {"name", nullptr}, PathForm::AS_READ, false},
    {"startzip", false, false, {"path", nullptr}, PathForm::DECODED_AGAIN, false},
    {"getfolder.jpg", false, false, {"path", nullptr}, PathForm::AS_READ, false},
    {"getfsthumbimage", false, false, {"name", nullptr}, PathForm::AS_READ, false},
    {"getfsslideimage", false, false, {"name", nullptr}, PathForm::AS_READ, false},
    {"downloadfile", false, false, {"filepath", nullptr}, PathForm::AS_READ, true},
    {"renameormove", true, true, {"fromname", "toname"}, PathForm::AS_READ, false},
    {"copyfile", true, true, {"path", "copyto"}, PathForm::TRANSLATED, false},
    {"deletefile", true, true, {"path", nullptr}, PathForm::TRANSLATED, false},
    {"renamefile", true, true, {"path", nullptr}, PathForm::TRANSLATED, false},
    {"createfolder", true, true, {"path", nullptr}, PathForm::AS_READ_AND_TRANSLATED, false},
    {"START_GUEST_UPLOAD", true, false, {"path", nullptr}, PathForm::AS_READ_AND_TRANSLATED, false},
};

// The paths to test, in order. Every parameter is read before the first test; one that is
// missing, or given twice (the receiver might read the other value), refuses the request.
// The path functions throw for what they cannot read, which refuses it too.
bool pathsToTest(const MessagePtr& msg, const GuestForward& forward, std::vector<std::string>& paths) {
    Poco::Net::HTMLForm form;
    if (forward.fromBody)
        readBodyForm(msg, form);
    else
        readQueryForm(msg, form);
    for (const char* parameter : forward.parameters) {
        if (!parameter) break;
        const auto named = [parameter](const auto& field) {
            return Poco::icompare(field.first, parameter) == 0;
        };
        if (std::count_if(form.begin(), form.end(), named) != 1) return false;
        const std::string value = form.get(parameter);
        switch (forward.form) {
        case PathForm::AS_READ:
            paths.push_back(value);
            break;
        case PathForm::DECODED_AGAIN: {
            std::string decoded;
            Poco::URI::decode(value, decoded);
            paths.push_back(decoded);
            break;
        }
        case PathForm::TRANSLATED:
            paths.push_back(Util::translatePath(value));
            break;
        case PathForm::AS_READ_AND_TRANSLATED: {
            paths.push_back(value);
            const std::string translated = Util::translatePath(value);
            if (translated != value) paths.push_back(translated);
            break;
        }
        }
    }
    return true;
}

} // namespace

void FenwykPlugin::forwardGuestRequest(MessagePtr& msg) {
    const GuestForward* forward = std::find_if(std::begin(FORWARDS), std::end(FORWARDS),
                                               [&msg](const GuestForward& f) { return msg->m_operation == f.operation; });
    if (forward == std::end(FORWARDS)) return;

    bool allowed = false;
    try {
        std::vector<std::string> paths;
        allowed = onAuthentication(msg, AuthKey::SOURCE_ACCEPTED) && pathsToTest(msg, *forward, paths);
        for (std::size_t i = 0; allowed && i < paths.size(); ++i) {
            bool writable = false;
            std::string location;
            allowed = doesGuestHaveAccess(msg, paths[i], writable, location, forward->logDownload) &&
                      (writable || !forward->toExplorer);
        }
        if (!forward->toExplorer) {
            if (!allowed) return;
            (*msg)["GUESTACCESS"]["ALLOW"] = VariantField(1);
            msg->m_toService = SVC_USER_MANAGER;
            m_dispatcher->postMessage(msg);
            return;
        }
    } catch (...) {
        // What cannot be read or tested is refused, silently.
        if (!forward->toExplorer) return;
        allowed = false;
    }
    (*msg)["GUESTACCESS"]["ALLOW"] = VariantField(allowed ? 1 : 0);
    msg->m_toService = EXPLORER;
    if (msg->m_operation == "START_GUEST_UPLOAD") msg->m_operation = "START_UPLOAD";
    m_dispatcher->postMessage(msg);
}

void FenwykPlugin::onGetMetaDataInfo(const void*, MessagePtr& msg) { forwardGuestRequest(msg); }
void FenwykPlugin::onGetVideoCaps(const void*, MessagePtr& msg) { forwardGuestRequest(msg); }
void FenwykPlugin::onStartZip(const void*, MessagePtr& msg) { forwardGuestRequest(msg); }
void FenwykPlugin::onGetFolderJpg(const void*, MessagePtr& msg) { forwardGuestRequest(msg); }
void FenwykPlugin::onGetFSThumbImage(const void*, MessagePtr& msg) { forwardGuestRequest(msg); }
void FenwykPlugin::onDownloadFile(const void*, MessagePtr& msg) { forwardGuestRequest(msg); }
void FenwykPlugin::onRenameOrMove(const void*, MessagePtr& msg) { forwardGuestRequest(msg); }
void FenwykPlugin::onCopyFile(const void*, MessagePtr& msg) { forwardGuestRequest(msg); }
void FenwykPlugin::onDeleteFile(const void*, MessagePtr& msg) { forwardGuestRequest(msg); }
void FenwykPlugin::onRenameFile(const void*, MessagePtr& msg) { forwardGuestRequest(msg); }
void FenwykPlugin::onCreateFolder(const void*, MessagePtr& msg) { forwardGuestRequest(msg); }
void FenwykPlugin::onStartGuestUpload(const void*, MessagePtr& msg) { forwardGuestRequest(msg); }

} // namespace Fenwyk
} // namespace Nerova
