#include <varnello_client/PacketPool.h>

#include <mutex>
#include <utility>

namespace varnello {
namespace client {

namespace {

using Buffer = std::vector<std::uint8_t>;

/// Freed control blocks of one size (that of the first one returned), for the next packets.
struct BlockList {
    explicit BlockList(std::size_t most) : keep(most) { blocks.reserve(most); }
    ~BlockList() {
        for (void* block : blocks) {
            ::operator delete(block);
        }
    }
    BlockList(const BlockList&) = delete;
    BlockList& operator=(const BlockList&) = delete;

    std::mutex mutex;
    const std::size_t keep;
    std::size_t blockSize = 0;
    std::vector<void*> blocks;
};

/// The allocator of the packets' control blocks: holds the list, so it outlives every block.
template <typename T>
struct BlockAllocator {
    using value_type = T;

    explicit BlockAllocator(std::shared_ptr<BlockList> list) : list(std::move(list)) {}
    template <typename U>
    BlockAllocator(const BlockAllocator<U>& other) : list(other.list) {}  // NOLINT: rebinding converts

    T* allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        {
            std::lock_guard<std::mutex> lock(list->mutex);
            if (bytes == list->blockSize && !list->blocks.empty()) {
                void* block = list->blocks.back();
                list->blocks.pop_back();
                return static_cast<T*>(block);
            }
        }
        return static_cast<T*>(::operator new(bytes));
    }

    void deallocate(T* block, std::size_t n) noexcept {
        const std::size_t bytes = n * sizeof(T);
        {
            std::lock_guard<std::mutex> lock(list->mutex);
            if (list->blockSize == 0) {
                list->blockSize = bytes;
            }
            if (bytes == list->blockSize && list->blocks.size() < list->keep) {
                list->blocks.push_back(block);
                return;
            }
        }
        ::operator delete(block);
    }

    template <typename U>
    bool operator==(const BlockAllocator<U>& other) const {
        return list == other.list;
    }
    template <typename U>
    bool operator!=(const BlockAllocator<U>& other) const {
        return list != other.list;
    }

    std::shared_ptr<BlockList> list;
};

}  // namespace

struct PacketPool::State {
    State(std::size_t count, std::size_t bytes)
        : keepCount(count), keepBytes(bytes), blocks(std::make_shared<BlockList>(count)) {
        spare.reserve(count);
        empty.reserve(count);
    }

    /// A released packet's buffer object: kept with its storage while there is room, else kept
    /// without it, else freed.
    void giveBack(Buffer* buffer) {
        std::unique_ptr<Buffer> owned(buffer);
        Buffer storage;  // freed after the lock, when not kept
        {
            std::lock_guard<std::mutex> lock(mutex);
            const std::size_t capacity = owned->capacity();
            if (capacity > 0 && spare.size() < keepCount && spareBytes + capacity <= keepBytes) {
                owned->clear();
                spareBytes += capacity;
                spare.push_back(std::move(owned));
                return;
            }
            storage.swap(*owned);
            if (empty.size() < keepCount) {
                empty.push_back(std::move(owned));
            }
        }
    }

    mutable std::mutex mutex;
    const std::size_t keepCount;
    const std::size_t keepBytes;
    std::size_t spareBytes = 0;
    std::vector<std::unique_ptr<Buffer>> spare;  // emptied, with their storage
    std::vector<std::unique_ptr<Buffer>> empty;  // without storage
    std::shared_ptr<BlockList> blocks;
};

namespace {

/// The packet's deleter: its buffer goes back to the pool while the pool lives.
struct GiveBack {
    std::weak_ptr<PacketPool::State> pool;
    void operator()(const Buffer* buffer) const {
        auto* owned = const_cast<Buffer*>(buffer);  // the pool made it, mutable
        if (const std::shared_ptr<PacketPool::State> state = pool.lock()) {
            state->giveBack(owned);
        } else {
            delete owned;
        }
    }
};

}  // namespace

PacketPool::PacketPool(std::size_t keepCount, std::size_t keepBytes)
    : state_(std::make_shared<State>(keepCount, keepBytes)) {}

PacketPool::~PacketPool() = default;

std::vector<std::uint8_t> PacketPool::take() {
    Buffer buffer;
    std::unique_ptr<Buffer> kept;  // freed after the lock when there is no room for it
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->spare.empty()) {
        kept = std::move(state_->spare.back());
        state_->spare.pop_back();
        state_->spareBytes -= kept->capacity();
        buffer.swap(*kept);
        if (state_->empty.size() < state_->keepCount) {
            state_->empty.push_back(std::move(kept));
        }
    }
    return buffer;
}

Packet PacketPool::wrap(std::vector<std::uint8_t>&& bytes) {
    std::unique_ptr<Buffer> object;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (!state_->empty.empty()) {
            object = std::move(state_->empty.back());
            state_->empty.pop_back();
        }
    }
    if (!object) {
        object = std::make_unique<Buffer>();
    }
    *object = std::move(bytes);
    return Packet(object.release(), GiveBack{state_}, BlockAllocator<char>(state_->blocks));
}

std::size_t PacketPool::spareCount() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->spare.size();
}

}  // namespace client
}  // namespace varnello
