#pragma once

#include "common/OpProcessor.h"

#include "morvath/message/AuthKey.h"
#include "morvath/message/Message.h"
#include "morvath/message/MessageDispatcher.h"
#include "morvath/message/Service.h"
#include "morvath/util/FolderCopyActivity.h"
#include "morvath/util/OpenedFile.h"

#include <Poco/Mutex.h>

#include <boost/shared_ptr.hpp>

#include <functional>
#include <string>

namespace Poco {
namespace Net {
class HTMLForm;
}
} // namespace Poco

namespace Nerova {
namespace Explorer {

// The explorer service: the owner's file operations on the server's disks (create a folder,
// rename, rename or move, delete, test for existence, copy in the background, approve an
// upload folder), and the same for guests once the share plug-in has stamped their requests.
class ExplorerPlugin : public System::Service {
public:
    ExplorerPlugin();
    // A finished copy job is freed; a running one is handed to the core, which lets it end.
    ~ExplorerPlugin() override;

    bool init(const std::string& pluginDir) override;
    const std::string& name() const override;
    bool startup(System::MessageDispatcher* dispatcher) override;
    // False when the plug-in was never started.
    bool shutdown() override;
    void onMessage(const void* sender, boost::shared_ptr<Data::Message>& msg) override;

    bool onAuthentication(boost::shared_ptr<Data::Message>& msg, Data::AuthKey::AuthSource level);
    bool onAuthentication(boost::shared_ptr<Data::Message>& msg, Data::AuthKey::AuthRole level);
    // Answers the HTTP request the message carries: status 200, XML.
    void sendSyncResponse(boost::shared_ptr<Data::Message>& request, const std::string& body);

private:
    // What the access gate decided.
    enum class Admission {
        RUN,
        // A guest's request that the share plug-in stamped as refused; not answered yet.
        REFUSED_BY_SHARES,
        // Answered, or handed to the share plug-in: the handler ends.
        DONE
    };

    void onCreateFolder(const void* sender, boost::shared_ptr<Data::Message>& msg);
    void onRenameFile(const void* sender, boost::shared_ptr<Data::Message>& msg);
    void onFileExists(const void* sender, boost::shared_ptr<Data::Message>& msg);
    void onRenameOrMove(const void* sender, boost::shared_ptr<Data::Message>& msg);
    void onDeleteFile(const void* sender, boost::shared_ptr<Data::Message>& msg);
    void onCopyFile(const void* sender, boost::shared_ptr<Data::Message>& msg);
    void onCopyFileStatus(const void* sender, boost::shared_ptr<Data::Message>& msg);
    void onUploadFile(const void* sender, boost::shared_ptr<Data::Message>& msg);

    // Source, then a guest's stamp (when guests may pass), else role and profile. A refusal is
    // logged and answered here; an unstamped guest request goes to the share plug-in.
    Admission admit(boost::shared_ptr<Data::Message>& msg, bool guestsPass);
    // admit() for the XML operations: a refused guest gets (title, false, "").
    bool admitted(boost::shared_ptr<Data::Message>& msg, const std::string& title);
    // The operation's own steps: they read the form and may replace the answer once.
    using Steps = std::function<void(const Poco::Net::HTMLForm& form, std::string& answer)>;
    // The frame of the operations that read the body: the answer starts as (title, false, "");
    // a body that is no form leaves the handler unanswered; what the steps throw is logged
    // under the handler's name, and the answer chosen so far is sent.
    void answerBodyForm(boost::shared_ptr<Data::Message>& msg, const std::string& title, const std::string& handler,
                        const Steps& steps);
    // The answer to the request without its HTTP status: body, sender and token.
    boost::shared_ptr<Data::Message> newReply(boost::shared_ptr<Data::Message>& request, const std::string& body);
    // The upload pre-check's answer: HTML with "ALLOW" and "DIRNAME" for the core.
    // An allowed one carries the folder as opened for the check: the core writes into that.
    void sendUploadAnswer(boost::shared_ptr<Data::Message>& request, const std::string& text, bool allowed,
                          const std::string& folder, const Util::OpenedFile::Ptr& opened = Util::OpenedFile::Ptr());
    // The tests of "copyfile" once the slot is free, and the start of the copy from beneath
    // the folder from into beneath the folder to.
    void startCopy(const Poco::Net::HTMLForm& form, std::string& answer, const std::string& from, const std::string& to);
    // The folder an admitted request's path must lie beneath: for a guest the share that the
    // share plug-in admitted it through, as its stamp names it ("BENEATH" for the first path,
    // "BENEATH_TO" for a move's or copy's target); for the owner, and a stamp that names none,
    // the root, where the core's rules alone decide.
    static std::string beneath(const boost::shared_ptr<Data::Message>& msg, bool target = false);

    System::MessageDispatcher* m_dispatcher;
    std::string m_name;
    // Ends with a separator: file names are appended directly.
    std::string m_pluginDir;
    Util::FolderCopyActivity* m_copyActivity;
    // Guards m_copyActivity: "copyfilestatus" reads the slot while "copyfile" frees or fills it.
    Poco::FastMutex m_copyMutex;
    Util::OpProcessor<ExplorerPlugin> m_ops;
};

} // namespace Explorer
} // namespace Nerova
