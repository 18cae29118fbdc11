// The hand-off of a share's file to the core, the end of its transfer and the owner's list of
// the transfers in progress.
#define NEROVA_WITH_DEFAULTS
#include "common/Constants.h"

#include "pluginfenwyk/FenwykPlugin.h"
#include "pluginfenwyk/FenwykPluginSupport.h"

#include "morvath/data/GuestUser.h"
#include "morvath/message/MessageUtil.h"
#include "morvath/util/HTTP.h"
#include "morvath/util/PathUtil.h"
#include "morvath/util/StringUtil.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/URI.h>

#include <sys/stat.h>

namespace Nerova {
namespace Fenwyk {

using namespace detail;

namespace {

bool isPlainASCII(unsigned char c) { return c >= 0x20 && c < 0x7F; }

// RFC 5987's value of "filename*": UTF-8, every byte but its attr-chars percent-encoded.
std::string extendedValue(const std::string& name) {
    static const char* const HEX = "0123456789ABCDEF";
    static const std::string ATTR_CHARS = "!#$&+-.^_`|~";
    std::string out = "UTF-8''";
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || ATTR_CHARS.find(c) != std::string::npos) {
            out += c;
        } else {
            out += '%';
            out += HEX[u >> 4];
            out += HEX[u & 0xF];
        }
    }
    return out;
}

} // namespace

std::string FenwykPlugin::contentDisposition(const std::string& type, const std::string& name) {
    // A quoted string: '"' and '\' escaped; a byte no header may carry as "_", with the exact
    // name beside it in the form every current browser reads.
    std::string quoted;
    bool plain = true;
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (!isPlainASCII(u)) {
            quoted += '_';
            plain = false;
            continue;
        }
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    std::string value = type + "; filename=\"" + quoted + "\"";
    if (!plain) value += "; filename*=" + extendedValue(name);
    return value;
}

bool FenwykPlugin::sendChunkedFile(MessagePtr& request, Nerova::System::MessageDispatcher*, const std::string& path,
                                   const std::string& name, unsigned long long, int userId, bool deleteWhenDone) {
    // By the core's rules, checked on what the open reached.
    Util::OpenedFile::Ptr file = Util::OpenedFile::openBeneath("/", path, Util::OpenedFile::REGULAR_FILE);
    return file && handOffFile(request, file, name, userId, deleteWhenDone);
}

bool FenwykPlugin::handOffFile(MessagePtr& request, const Util::OpenedFile::Ptr& file, const std::string& name, int userId,
                               bool deleteWhenDone) {
    if (!file || file->isFolder()) return false;
    const std::string& path = file->path();
    MessagePtr reply = Nerova::Util::MessageUtil::createNewMessage(SVC_SYNC_PROXY_SERVICE, SYNC);
    Poco::Net::HTTPRequest query("GET", "/form?" + fieldText(request, HTTP_REQUEST, HTTP_REQUEST_2));
    Poco::Net::HTMLForm form(query);
    const std::string action = form.get("action", "");

    std::string downloadName = name;
    if (fieldText(request, HTTP_REQUEST, HTTP_USER_AGENT).find("MSIE") != std::string::npos) {
        downloadName.clear();
        Poco::URI::encode(name, HTTP_SPECIAL_CHARS, downloadName);
    }
    const std::string contentType = Util::HTTP::getHTTPContentType(path);
    Data::VariantRow& response = (*reply)[HTTP_RESPONSE];
    if (action == "download" || contentType == "audio/mpeg")
        response[HTTP_CONTENT_DISPOSITION] = VariantField(contentDisposition("attachment", downloadName));
    else if (action.empty())
        response[HTTP_CONTENT_DISPOSITION] = VariantField(contentDisposition("inline", downloadName));
    response[HTTP_CONTENT_TYPE] = VariantField(contentType);
    response[HTTP_SEND_FILE] = VariantField(path);
    // The core sends what was opened here, wherever the name leads by then.
    reply->m_openedFile = file;
    response["SEND_FILE_COMPLETE_SERVICE"] = VariantField(m_name);
    copyToken(request, reply);

    DownloadItem item;
    item.filePath = path;
    item.file = file;
    item.deleteWhenDone = deleteWhenDone;
    boost::shared_ptr<Data::GuestUser> guest = m_guestUsers->guestUserGet(userId);
    item.userName = guest ? guest->getName() : tr("Anonymous");
    const Poco::UUID key(fieldText(request, SYNC_PROXY_SERVICE, SYNC_TOKEN));
    {
        // In the map before the answer leaves: the end of the transfer can come at once.
        Poco::Mutex::ScopedLock lock(m_downloadsMutex);
        m_downloads.emplace(key, item);
    }
    m_dispatcher->postMessage(reply);
    return true;
}

void FenwykPlugin::onSendFileComplete(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    // A token that is no UUID throws, and the operation table logs it.
    const Poco::UUID key(fieldText(msg, SYNC_PROXY_SERVICE, SYNC_TOKEN));
    DownloadItem item;
    {
        Poco::Mutex::ScopedLock lock(m_downloadsMutex);
        auto it = m_downloads.find(key);
        if (it == m_downloads.end()) return;
        item = it->second;
        m_downloads.erase(it);
    }
    // Removing a folder may take a while: not under the lock.
    if (!item.deleteWhenDone) return;
    try {
        Poco::File file(item.filePath);
        if (file.exists()) file.remove(true);
    } catch (Poco::Exception& e) {
        logger().error("Fenwyk zip cleanup " + item.filePath + " Exception : " + e.message());
    }
}

void FenwykPlugin::getCurrentlyDownloadedFiles(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    std::string list = "<downloadlist>";
    {
        Poco::Mutex::ScopedLock lock(m_downloadsMutex);
        for (const auto& entry : m_downloads) {
            // What the file being sent holds now; one removed or that cannot be read holds nothing.
            struct stat info;
            const long long size = entry.second.file && entry.second.file->currentStatus(info) && info.st_nlink > 0
                                       ? static_cast<long long>(info.st_size)
                                       : 0;
            list += "<download><filename>" + Util::encodeXML(entry.second.filePath) + "</filename><user>" +
                    Util::encodeXML(entry.second.userName) + "</user><filesize>" + std::to_string(size) + "</filesize></download>";
        }
    }
    list += "</downloadlist>";
    sendSyncResponse(msg, list);
}

} // namespace Fenwyk
} // namespace Nerova
