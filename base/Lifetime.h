#pragma once

#include <memory>
#include <utility>

namespace tralivo {

// Lets an object hand out callbacks that do nothing once the object is gone.
// Keep it as the last member, so that it dies first. Main-thread use only: it
// does not make destruction on one thread safe against a call on another.
class Lifetime {
public:
    Lifetime() : token_(std::make_shared<char>(0)) {}
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;

    template <typename F>
    auto guard(F f) const {
        return [weak = std::weak_ptr<char>(token_), f = std::move(f)](auto&&... args) mutable {
            if (weak.lock()) f(std::forward<decltype(args)>(args)...);
        };
    }

    // Callbacks handed out so far stop working.
    void invalidate() { token_ = std::make_shared<char>(0); }

private:
    std::shared_ptr<char> token_;
};

}  // namespace tralivo
