#pragma once

#include "morvath/Api.h"
#include "morvath/message/InternalService.h"
#include "morvath/message/Message.h"
#include "morvath/util/OpenedFile.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace Nerova {
namespace System {

class MessageDispatcher;

// The core's "UserManager", as far as this server goes: it serves guest requests that the
// share plug-in has stamped as allowed (row "GUESTACCESS", field "ALLOW" 1). Downloads of
// files the server may send are handed to the HTTP layer; thumbnails, slides and folder
// pictures come from the image cache; media requests it cannot serve yet are answered 501, and
// an unstamped request or another path 403, so that no browser waits for an answer that never
// comes.
class MORVATH_API UserManager : public InternalService {
public:
    UserManager();
    ~UserManager() override;

    void onMessage(const void* sender, boost::shared_ptr<Data::Message>& msg) override;

private:
    // A parameter of the request's query; "" when absent.
    static std::string queryValue(Data::Message& msg, const std::string& name);
    void reply(boost::shared_ptr<Data::Message>& request, boost::shared_ptr<Data::Message> answer);
    void replyPage(boost::shared_ptr<Data::Message>& request, int status, const std::string& text);

    // The item of a stamped request at path: the one the share plug-in opened for it, else opened
    // here, once, beneath the folder the stamp names ("BENEATH"), or by the core's rules alone
    // when it names none. Empty, with error as Util::OpenedFile gives it, when refused.
    static Util::OpenedFile::Ptr requestedItem(Data::Message& msg, const std::string& path, Util::OpenedFile::Kind kind,
                                               int& error);
    // "getfsthumbimage" and "getfsslideimage": the picture named "name" at 128 x 128 or 800 x 600.
    void serveImage(boost::shared_ptr<Data::Message>& msg, bool thumb);
    // "getfolder.jpg": the thumbnail of the folder "path"'s "folder.jpg", else of its first picture.
    void serveFolderImage(boost::shared_ptr<Data::Message>& msg);
    // Answers the picture's entry, read from its folder's cache or rendered into it from the
    // open file; 404 when it cannot be decoded.
    void replyCachedImage(boost::shared_ptr<Data::Message>& request, const Util::OpenedFile::Ptr& file, bool thumb);
};

} // namespace System
} // namespace Nerova
