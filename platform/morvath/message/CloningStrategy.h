#pragma once

#include <Poco/NotificationStrategy.h>
#include <Poco/SharedPtr.h>

#include <memory>
#include <vector>

namespace Nerova {
namespace System {

// Notifies a fresh copy of each delegate. A Poco::Delegate locks its own mutex while it calls
// the target, so sharing one delegate across notifications would serialise every delivery to a
// service; a copy per notification lets deliveries run at the same time.
template <class TArgs, class TDelegate>
class CloningStrategy : public Poco::NotificationStrategy<TArgs, TDelegate> {
public:
    using DelegateHandle = TDelegate*;
    using DelegatePtr = Poco::SharedPtr<TDelegate>;

    CloningStrategy() = default;
    CloningStrategy(const CloningStrategy&) = default;
    CloningStrategy& operator=(const CloningStrategy&) = default;

    void notify(const void* sender, TArgs& arguments) override {
        for (const DelegatePtr& delegate : m_delegates) {
            std::unique_ptr<TDelegate> copy(static_cast<TDelegate*>(delegate->clone()));
            copy->notify(sender, arguments);
        }
    }

    DelegateHandle add(const TDelegate& delegate) override {
        DelegatePtr copy(static_cast<TDelegate*>(delegate.clone()));
        m_delegates.push_back(copy);
        return copy.get();
    }

    void remove(const TDelegate& delegate) override {
        for (auto it = m_delegates.begin(); it != m_delegates.end(); ++it) {
            if (delegate.equals(**it)) {
                (*it)->disable();
                m_delegates.erase(it);
                return;
            }
        }
    }

    void remove(DelegateHandle handle) override {
        for (auto it = m_delegates.begin(); it != m_delegates.end(); ++it) {
            if (it->get() == handle) {
                (*it)->disable();
                m_delegates.erase(it);
                return;
            }
        }
    }

    void clear() override {
        for (DelegatePtr& delegate : m_delegates) delegate->disable();
        m_delegates.clear();
    }

    bool empty() const override { return m_delegates.empty(); }

private:
    std::vector<DelegatePtr> m_delegates;
};

} // namespace System
} // namespace Nerova
