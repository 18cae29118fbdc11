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

// How a parameter becomes the paths that are tested: the forms the receiver acts on.
enum class PathForm {
    AS_READ,
    // percent-decoded once more, as the core reads it
    DECODED_AGAIN,
    // as the explorer translates it
    TRANSLATED,
    // the explorer acts on the translation; the value itself must pass as well
    AS_READ_AND_TRANSLATED,
    // an item's full path, split as the explorer splits it: it changes the parent folder
    SPLIT,
};

// A parameter, and the parameters naming the items in it that the receiver acts on.
struct Parameter {
    const char* name;
    const char* items[2];
};

// The explorer group goes to the explorer allowed or not, needs write access and carries the
// verdict in the stamp; the core group goes to "UserManager" only when allowed.
struct GuestForward {
    const char* operation;
    bool toExplorer;
    bool fromBody;
    Parameter parameters[2];
    PathForm form;
    bool logDownload;
    // The core opens the path to serve it: only beneath the admitting share's location.
    bool coreOpens;
};

const GuestForward FORWARDS[] = {
    {"getmetadatainfo", false, false, {{"name", {}}}, PathForm::AS_READ, false, false},
    {"getvideocaps", false, false, {{"name", {}}}, PathForm::AS_READ, false, false},
    {"startzip", false, false, {{"path", {}}}, PathForm::DECODED_AGAIN, false, false},
    {"getfolder.jpg", false, false, {{"path", {}}}, PathForm::AS_READ, false, true},
    {"getfsthumbimage", false, false, {{"name", {}}}, PathForm::AS_READ, false, true},
    {"getfsslideimage", false, false, {{"name", {}}}, PathForm::AS_READ, false, true},
    {"downloadfile", false, false, {{"filepath", {}}}, PathForm::AS_READ, true, true},
    {"renameormove", true, true, {{"fromname", {}}, {"toname", {}}}, PathForm::SPLIT, false, false},
    {"copyfile", true, true, {{"path", {"name"}}, {"copyto", {}}}, PathForm::TRANSLATED, false, false},
    {"deletefile", true, true, {{"path", {"name"}}}, PathForm::TRANSLATED, false, false},
    {"renamefile", true, true, {{"path", {"name", "newname"}}}, PathForm::TRANSLATED, false, false},
    {"createfolder", true, true, {{"path", {}}}, PathForm::AS_READ_AND_TRANSLATED, false, false},
    {"START_GUEST_UPLOAD", true, false, {{"path", {}}}, PathForm::AS_READ_AND_TRANSLATED, false, false},
};

struct TestedPath {
    std::string path;
    // An item the receiver acts on as a whole: a share's root is no such item, since changing
    // it changes the folder above the share.
    bool item;
    // The stamp's field that names the admitting share's location, for the first path of each
    // parameter: the receiver opens what the parameter names beneath it.
    const char* beneath = nullptr;
};

// The paths to test, in order. Every parameter is read before the first test; one that is
// missing, or given twice (the receiver might read the other value), refuses the request.
// The path functions throw for what they cannot read, which refuses it too.
bool pathsToTest(const MessagePtr& msg, const GuestForward& forward, std::vector<TestedPath>& paths) {
    Poco::Net::HTMLForm form;
    if (forward.fromBody)
        readBodyForm(msg, form);
    else
        readQueryForm(msg, form);
    const auto read = [&form](const char* parameter, std::string& value) {
        const auto named = [parameter](const auto& field) { return Poco::icompare(field.first, parameter) == 0; };
        if (std::count_if(form.begin(), form.end(), named) != 1) return false;
        value = form.get(parameter);
        return true;
    };
    for (const Parameter& parameter : forward.parameters) {
        if (!parameter.name) break;
        std::string value;
        if (!read(parameter.name, value)) return false;
        const std::size_t first = paths.size();
        switch (forward.form) {
        case PathForm::AS_READ:
            paths.push_back({value, false});
            break;
        case PathForm::DECODED_AGAIN: {
            std::string decoded;
            Poco::URI::decode(value, decoded);
            paths.push_back({decoded, false});
            break;
        }
        case PathForm::TRANSLATED:
            paths.push_back({Util::translatePath(value), false});
            break;
        case PathForm::AS_READ_AND_TRANSLATED: {
            paths.push_back({value, false});
            const std::string translated = Util::translatePath(value);
            if (translated != value) paths.push_back({translated, false});
            break;
        }
        case PathForm::SPLIT: {
            std::string name;
            std::string parent;
            Util::splitFolder(value, name, parent);
            paths.push_back({parent, false});
            paths.push_back({parent + name, true});
            break;
        }
        }
        // The items in the folder as the receiver forms them: its last form, a separator, the name.
        std::string folder;
        Util::addEndingSeparator(paths.back().path, folder);
        for (const char* item : parameter.items) {
            if (!item) break;
            std::string name;
            if (!read(item, name)) return false;
            paths.push_back({folder + name, true});
        }
        paths[first].beneath = &parameter == forward.parameters ? "BENEATH" : "BENEATH_TO";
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
        std::vector<TestedPath> paths;
        allowed = onAuthentication(msg, AuthKey::SOURCE_ACCEPTED) && pathsToTest(msg, *forward, paths);
        ShareReach reach;
        // Where each parameter was admitted, by the stamp's field that names it.
        std::vector<std::pair<const char*, std::string>> beneath;
        for (std::size_t i = 0; allowed && i < paths.size(); ++i) {
            reach = ShareReach();
            allowed = reachThroughShare(msg, paths[i].path, forward->logDownload, reach) && (reach.writable || !forward->toExplorer);
            // An item that is the admitting share's root, or a link leading to it, is refused.
            if (allowed && paths[i].item)
                allowed = !Util::pathLiesInside(Util::resolvedPath(reach.location), Util::resolvedPath(paths[i].path));
            if (allowed && paths[i].beneath) beneath.emplace_back(paths[i].beneath, reach.location);
        }
        if (allowed && (forward->toExplorer || forward->coreOpens)) {
            // The receiver opens what it acts on beneath the share, or takes what was opened
            // here already: the name is never followed again on its own.
            for (const auto& field : beneath) (*msg)["GUESTACCESS"][field.first] = VariantField(field.second);
            if (forward->coreOpens) msg->m_openedFile = reach.file;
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
