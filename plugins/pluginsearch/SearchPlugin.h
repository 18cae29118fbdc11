#pragma once

#include "common/OpProcessor.h"
#include "pluginsearch/SearchDB.h"
#include "pluginsearch/SearchFolderCheckActivity.h"

#include "morvath/message/AuthKey.h"
#include "morvath/message/Message.h"
#include "morvath/message/MessageDispatcher.h"
#include "morvath/message/Service.h"

#include <Poco/Mutex.h>
#include <Poco/Net/HTMLForm.h>

#include <boost/shared_ptr.hpp>

#include <string>

namespace Nerova {
namespace Search {

// The search service: a folder search for the owner on a worker, polled for its hits, the
// default search folder, the home folder and opening a location on the server machine.
class SearchPlugin : public System::Service {
public:
    SearchPlugin();
    ~SearchPlugin() override;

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
    void onSearch(const void* sender, boost::shared_ptr<Data::Message>& msg);
    void onGetStatus(const void* sender, boost::shared_ptr<Data::Message>& msg);
    void onCancelSearch(const void* sender, boost::shared_ptr<Data::Message>& msg);
    void onLaunchExplorer(const void* sender, boost::shared_ptr<Data::Message>& msg);
    void onGetUserHomePath(const void* sender, boost::shared_ptr<Data::Message>& msg);
    void onSetConfigValue(const void* sender, boost::shared_ptr<Data::Message>& msg);
    void onGetConfigValue(const void* sender, boost::shared_ptr<Data::Message>& msg);
    void onCancelSync(const void* sender, boost::shared_ptr<Data::Message>& msg);

    // Reads the six parameters and replaces the running search; answers the result.
    std::string startSearch(const Poco::Net::HTMLForm& form);
    // Source, role and profile; a failed check is logged and answered here.
    bool checkOwner(boost::shared_ptr<Data::Message>& msg);
    // Stops and deletes the worker; the caller holds m_activityMutex.
    void dropSearch();

    boost::shared_ptr<SearchDB> m_db;
    System::MessageDispatcher* m_dispatcher;
    std::string m_name;
    // Ends with a separator: file names are appended directly.
    std::string m_pluginDir;
    SearchFolderCheckActivity* m_searchActivity;
    Util::OpProcessor<SearchPlugin> m_ops;
    // Guards every use of m_searchActivity: its operations and shutdown run on different
    // threads. The walk never takes it.
    Poco::FastMutex m_activityMutex;
};

} // namespace Search
} // namespace Nerova
