#pragma once

#include <Poco/NotificationStrategy.h>
#include <Poco/SharedPtr.h>

#include <atomic>
#include <memory>
#include <vector>

namespace Nerova {
namespace System {

// Notifies a fresh copy of each delegate. A Poco::Delegate locks its own mutex while it calls
// the target, so sharing one delegate across notifications would serialise every delivery to a
// service; a copy per notification lets deliveries run at the same time.
//
// The list of delegates is replaced, never changed, when delegates come or go (under the
// event's lock), and every list stays until the strategy goes: notify reads the current one
// without any lock.
template <class TArgs, class TDelegate>
class CloningStrategy : public Poco::NotificationStrategy<TArgs, TDelegate> {
public:
    using DelegateHandle = TDelegate*;
    using DelegatePtr = Poco::SharedPtr<TDelegate>;
    using Delegates = std::vector<DelegatePtr>;

    CloningStrategy() { publish(std::make_shared<const Delegates>()); }
    CloningStrategy(const CloningStrategy& other) : m_lists(other.m_lists), m_current(other.m_current.load()) {}
    CloningStrategy& operator=(const CloningStrategy& other) {
        m_lists = other.m_lists;
        m_current.store(other.m_current.load());
        return *this;
    }

    void notify(const void* sender, TArgs& arguments) override {
        for (const DelegatePtr& delegate : *m_current.load(std::memory_order_acquire)) {
            std::unique_ptr<TDelegate> copy(static_cast<TDelegate*>(delegate->clone()));
            copy->notify(sender, arguments);
        }
    }

    DelegateHandle add(const TDelegate& delegate) override {
        DelegatePtr copy(static_cast<TDelegate*>(delegate.clone()));
        std::shared_ptr<Delegates> changed = std::make_shared<Delegates>(current());
        changed->push_back(copy);
        publish(changed);
        return copy.get();
    }

    void remove(const TDelegate& delegate) override {
        removeIf([&](const DelegatePtr& entry) { return delegate.equals(*entry); });
    }

    void remove(DelegateHandle handle) override {
        removeIf([&](const DelegatePtr& entry) { return entry.get() == handle; });
    }

    void clear() override {
        for (DelegatePtr delegate : current()) delegate->disable();
        publish(std::make_shared<const Delegates>());
    }

    bool empty() const override { return current().empty(); }

private:
    const Delegates& current() const { return *m_current.load(std::memory_order_acquire); }

    void publish(std::shared_ptr<const Delegates> list) {
        m_current.store(list.get(), std::memory_order_release);
        m_lists.push_back(std::move(list));
    }

    template <class Match>
    void removeIf(Match match) {
        const Delegates& delegates = current();
        for (auto it = delegates.begin(); it != delegates.end(); ++it) {
            if (!match(*it)) continue;
            DelegatePtr(*it)->disable();
            std::shared_ptr<Delegates> changed = std::make_shared<Delegates>(delegates);
            changed->erase(changed->begin() + (it - delegates.begin()));
            publish(changed);
            return;
        }
    }

    std::vector<std::shared_ptr<const Delegates>> m_lists;
    std::atomic<const Delegates*> m_current{nullptr};
};

} // namespace System
} // namespace Nerova
