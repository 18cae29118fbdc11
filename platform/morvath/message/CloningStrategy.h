#pragma once

#include <Poco/NotificationStrategy.h>
#include <Poco/SharedPtr.h>

#include <memory>
#include <vector>

namespace Nerova {
namespace System {

// Notifies a fresh copy of each delegate. A Poco::Delegate locks its own mutex while it calls
// the target, so sharing one delegate across notifications would serialise every delivery to a
// service; a copy per notification lets deliveries run at the same time. The event copies its
// strategy under its lock on every notification: the list of delegates is shared between
// copies and replaced, never changed, when delegates come or go, so the copy costs nothing.
template <class TArgs, class TDelegate>
class CloningStrategy : public Poco::NotificationStrategy<TArgs, TDelegate> {
public:
    using DelegateHandle = TDelegate*;
    using DelegatePtr = Poco::SharedPtr<TDelegate>;
    using Delegates = std::vector<DelegatePtr>;

    CloningStrategy() : m_delegates(std::make_shared<const Delegates>()) {}
    CloningStrategy(const CloningStrategy&) = default;
    CloningStrategy& operator=(const CloningStrategy&) = default;

    void notify(const void* sender, TArgs& arguments) override {
        for (const DelegatePtr& delegate : *m_delegates) {
            std::unique_ptr<TDelegate> copy(static_cast<TDelegate*>(delegate->clone()));
            copy->notify(sender, arguments);
        }
    }

    DelegateHandle add(const TDelegate& delegate) override {
        DelegatePtr copy(static_cast<TDelegate*>(delegate.clone()));
        std::shared_ptr<Delegates> changed = std::make_shared<Delegates>(*m_delegates);
        changed->push_back(copy);
        m_delegates = changed;
        return copy.get();
    }

    void remove(const TDelegate& delegate) override {
        removeIf([&](const DelegatePtr& entry) { return delegate.equals(*entry); });
    }

    void remove(DelegateHandle handle) override {
        removeIf([&](const DelegatePtr& entry) { return entry.get() == handle; });
    }

    void clear() override {
        for (DelegatePtr delegate : *m_delegates) delegate->disable();
        m_delegates = std::make_shared<const Delegates>();
    }

    bool empty() const override { return m_delegates->empty(); }

private:
    template <class Match>
    void removeIf(Match match) {
        for (auto it = m_delegates->begin(); it != m_delegates->end(); ++it) {
            if (!match(*it)) continue;
            DelegatePtr(*it)->disable();
            std::shared_ptr<Delegates> changed = std::make_shared<Delegates>(*m_delegates);
            changed->erase(changed->begin() + (it - m_delegates->begin()));
            m_delegates = changed;
            return;
        }
    }

    std::shared_ptr<const Delegates> m_delegates;
};

} // namespace System
} // namespace Nerova
