#pragma once

// The network action's queue of requests: a first-in first-out list of nodes that go back to a
// free list once carried out, so that a launch in the steady state allocates nothing (a node's URL
// keeps its capacity from one request to the next).
//
// Threading: none of its own; the network action calls it under its mutex. A node taken off the
// queue belongs to its taker until it is recycled. Failure mode: allocation failures throw out of
// `take`; at most `FREE_LIMIT` nodes are kept unused, the others are freed.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <boost/beast/http/verb.hpp>

namespace varnello {
namespace pellin {
namespace modules {

// One request: the URL with the id put in, its time limit, method and callback.
struct QueuedRequest {
    std::string url;
    int timeoutMs = 0;
    boost::beast::http::verb method = boost::beast::http::verb::get;
    std::function<void(bool, unsigned int, const std::string&)> callback;
    std::unique_ptr<QueuedRequest> next;
};

class RequestQueue {
public:
    using Node = QueuedRequest;

    static constexpr std::size_t FREE_LIMIT = 64;

    RequestQueue() = default;
    ~RequestQueue() {
        release(std::move(head_));
        release(std::move(free_));
    }
    RequestQueue(const RequestQueue&) = delete;
    RequestQueue& operator=(const RequestQueue&) = delete;

    /// A node to fill: a recycled one (its URL emptied, its capacity kept) or a new one.
    std::unique_ptr<Node> take() {
        if (!free_) {
            return std::make_unique<Node>();
        }
        std::unique_ptr<Node> node = std::move(free_);
        free_ = std::move(node->next);
        --freeCount_;
        node->url.clear();
        return node;
    }

    void push(std::unique_ptr<Node> node) {
        Node* const last = node.get();
        if (tail_) {
            tail_->next = std::move(node);
        } else {
            head_ = std::move(node);
        }
        tail_ = last;
        ++size_;
    }

    /// The oldest node, or null when the queue is empty.
    std::unique_ptr<Node> pop() {
        if (!head_) {
            return nullptr;
        }
        std::unique_ptr<Node> node = std::move(head_);
        head_ = std::move(node->next);
        if (!head_) {
            tail_ = nullptr;
        }
        --size_;
        return node;
    }

    /// Gives back a node taken off the queue; its callback (and what it holds) goes at once.
    void recycle(std::unique_ptr<Node> node) {
        node->callback = nullptr;
        if (freeCount_ >= FREE_LIMIT) {
            return;
        }
        node->next = std::move(free_);
        free_ = std::move(node);
        ++freeCount_;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

private:
    // One node at a time: a long chain freed through its `next` pointers would recurse once per node.
    static void release(std::unique_ptr<Node> chain) {
        while (chain) {
            chain = std::move(chain->next);
        }
    }

    std::unique_ptr<Node> head_;
    Node* tail_ = nullptr;
    std::size_t size_ = 0;
    std::unique_ptr<Node> free_;
    std::size_t freeCount_ = 0;
};

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
