#pragma once
// An unbounded first-in-first-out queue between two threads, with one sending and one
// receiving end. Each end is a move-only handle; dropping either end disconnects the channel,
// which the other end sees on its next try. Every operation is a try: nothing here waits.

#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace server {

namespace channel {

namespace detail {
template <class T>
struct Shared {
    std::mutex mutex;
    std::deque<T> queue;
    bool sender_gone = false;
    bool receiver_gone = false;
};
}  // namespace detail

enum class TryRecv { message, empty, disconnected };

template <class T>
class Sender {
  public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
        close();
        shared_ = std::move(other.shared_);
        return *this;
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() { close(); }

    // False, with the message dropped, when the receiving end is gone.
    [[nodiscard]] bool send(T message) {
        if (!shared_) {
            return false;
        }
        const std::lock_guard lock(shared_->mutex);
        if (shared_->receiver_gone) {
            return false;
        }
        shared_->queue.push_back(std::move(message));
        return true;
    }

  private:
    void close() {
        if (shared_) {
            const std::lock_guard lock(shared_->mutex);
            shared_->sender_gone = true;
        }
        shared_.reset();
    }
    std::shared_ptr<detail::Shared<T>> shared_;
};

template <class T>
class Receiver {
  public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        close();
        shared_ = std::move(other.shared_);
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // Moves the oldest message into `out` (`message`); otherwise says why there is none.
    // Messages sent before the sender went are still delivered.
    [[nodiscard]] TryRecv try_recv(T& out) {
        if (!shared_) {
            return TryRecv::disconnected;
        }
        const std::lock_guard lock(shared_->mutex);
        if (!shared_->queue.empty()) {
            out = std::move(shared_->queue.front());
            shared_->queue.pop_front();
            return TryRecv::message;
        }
        return shared_->sender_gone ? TryRecv::disconnected : TryRecv::empty;
    }

  private:
    void close() {
        if (shared_) {
            const std::lock_guard lock(shared_->mutex);
            shared_->receiver_gone = true;
            shared_->queue.clear();
        }
        shared_.reset();
    }
    std::shared_ptr<detail::Shared<T>> shared_;
};

template <class T>
[[nodiscard]] std::pair<Sender<T>, Receiver<T>> open() {
    auto shared = std::make_shared<detail::Shared<T>>();
    return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace channel

}  // namespace server
