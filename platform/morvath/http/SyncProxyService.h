#pragma once

#include "morvath/Api.h"
#include "morvath/message/InternalService.h"
#include "morvath/message/Message.h"

#include <Poco/Condition.h>

#include <boost/shared_ptr.hpp>

#include <map>
#include <memory>
#include <string>

namespace Nerova {
namespace System {

class MessageDispatcher;

// The core's "SyncProxyService": matches each "SYNC" reply to the HTTP request waiting for it
// by the request's token. The first reply for a token wins; later ones, and replies for tokens
// nobody waits for, are dropped.
class MORVATH_API SyncProxyService : public InternalService {
public:
    SyncProxyService();
    ~SyncProxyService() override;

    // stop() also wakes every waiter empty-handed, as cancelAll does.
    // Wakes every waiting request empty-handed, and those announced later at once, until reopen.
    void cancelAll();
    void reopen();

    // Announces a request before its message is posted, so that no reply can come too early.
    void expect(const std::string& token);
    // The reply for an expected token, or an empty pointer after timeoutMs or a stop. The token
    // is forgotten either way.
    boost::shared_ptr<Data::Message> wait(const std::string& token, long timeoutMs);
    std::size_t pendingCount() const;

    void onMessage(const void* sender, boost::shared_ptr<Data::Message>& msg) override;

private:
    void onStart() override;
    std::shared_ptr<void> onStop() override;
    void cancelLocked();

    Poco::Condition m_replied;
    struct Pending {
        boost::shared_ptr<Data::Message> reply;
        bool cancelled = false;
    };

    bool m_closed = false;
    std::map<std::string, Pending> m_pending;
};

} // namespace System
} // namespace Nerova
