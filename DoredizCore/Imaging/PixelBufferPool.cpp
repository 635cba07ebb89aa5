/*
 * Hands out equal pixel buffers and takes each one back through the deleter of its shared_ptr. The
 * pool and those deleters share one reference-counted state block, guarded by its mutex, which
 * therefore outlives the pool for as long as a buffer is held. makeBuffer prefers a free block and
 * allocates a new one when there is none. A dropped buffer returns its block to the free list
 * while the pool is open, and to the heap afterwards.
 */
#include "DoredizCore/Imaging/PixelBufferPool.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "DoredizCore/Imaging/CaptureError.h"

namespace dorediz::core {

// State shared by the pool and the deleters of its buffers, so a buffer dropped after the
// pool is gone frees its memory instead of returning it.
struct PixelBufferPool::Shared {
    int width = 0;
    int height = 0;
    std::size_t bytesPerRow = 0;
    int minimumCount = 0;

    mutable std::mutex mutex;
    std::vector<std::uint8_t*> free;  // capacity reserved so that recycling never allocates
    // Blocks obtained and not yet freed, counting those in `free` as well as those consumers hold.
    std::size_t allocated = 0;
    bool open = true;

    ~Shared() {
        for (std::uint8_t* memory : free) {
            std::free(memory);
        }
    }

    std::size_t bytes() const { return bytesPerRow * static_cast<std::size_t>(height); }

    // The stride is a multiple of 64, so the size is a multiple of the alignment, as
    // std::aligned_alloc asks. Gives null when memory is short.
    std::uint8_t* allocate() const {
        return static_cast<std::uint8_t*>(std::aligned_alloc(PixelBuffer::rowAlignment, bytes()));
    }

    // Called by a buffer's deleter; never throws.
    void recycle(std::uint8_t* memory) {
        std::lock_guard lock(mutex);
        if (open && free.size() < free.capacity()) {
            free.push_back(memory);
        } else {
            --allocated;
            std::free(memory);
        }
    }
};

PixelBufferPool::PixelBufferPool(int width, int height, std::uint32_t pixelFormat,
                                 int minimumBufferCount)
    : shared_(std::make_shared<Shared>()) {
    std::size_t stride = PixelBuffer::alignedBytesPerRow(width);
    if (stride == 0 || height < 1 || height > PixelBuffer::maxDimension ||
        pixelFormat != pixelFormatBGRA || minimumBufferCount < 0) {
        throw CaptureError::pixelBufferPoolFailed(EINVAL);
    }
    shared_->width = width;
    shared_->height = height;
    shared_->bytesPerRow = stride;
    shared_->minimumCount = minimumBufferCount;
    shared_->free.reserve(static_cast<std::size_t>(minimumBufferCount) + 4);
    for (int i = 0; i < minimumBufferCount; ++i) {
        std::uint8_t* memory = shared_->allocate();
        if (!memory) {
            // Throwing drops the only reference to the shared state, whose destructor frees the
            // blocks already listed; the pool's own destructor does not run.
            throw CaptureError::pixelBufferPoolFailed(ENOMEM);
        }
        shared_->free.push_back(memory);
        ++shared_->allocated;
    }
}

PixelBufferPool::~PixelBufferPool() {
    // Free buffers go now; those still held are freed when their holders drop them.
    std::lock_guard lock(shared_->mutex);
    shared_->open = false;
    for (std::uint8_t* memory : shared_->free) {
        std::free(memory);
    }
    // Must come before the clear: the count then covers just the blocks still held, and recycle
    // lowers it as each is dropped.
    shared_->allocated -= shared_->free.size();
    shared_->free.clear();
}

int PixelBufferPool::width() const {
    return shared_->width;
}

int PixelBufferPool::height() const {
    return shared_->height;
}

int PixelBufferPool::minimumBufferCount() const {
    return shared_->minimumCount;
}

PixelBufferRef PixelBufferPool::makeBuffer() {
    std::uint8_t* memory = nullptr;
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->free.empty()) {
            memory = shared_->free.back();
            shared_->free.pop_back();
        } else {
            // Make room to take this buffer back later without allocating in the deleter.
            try {
                // With a minimum of 2 the constructor reserves 6 slots, so this first asks for
                // more when a seventh block is needed.
                shared_->free.reserve(shared_->allocated + 1);
            } catch (const std::bad_alloc&) {
                throw CaptureError::pixelBufferAllocationFailed(ENOMEM);
            }
            memory = shared_->allocate();
            if (!memory) {
                throw CaptureError::pixelBufferAllocationFailed(ENOMEM);
            }
            ++shared_->allocated;
        }
    }
    std::shared_ptr<Shared> shared = shared_;
    PixelBuffer* buffer =
        new (std::nothrow) PixelBuffer(shared->width, shared->height, shared->bytesPerRow, memory);
    if (!buffer) {
        // The block is already counted, so it joins the free list and the count stays right.
        shared->recycle(memory);
        throw CaptureError::pixelBufferAllocationFailed(ENOMEM);
    }
    buffer->pool_ = shared.get();
    try {
        return PixelBufferRef(buffer, [shared](PixelBuffer* released) {
            std::uint8_t* data = released->data_;
            // Detached first, so that deleting the wrapper leaves the pixel memory for the free
            // list.
            released->data_ = nullptr;
            delete released;
            shared->recycle(data);
        });
    } catch (...) {
        // shared_ptr deletes through the deleter when its control block cannot be made.
        throw CaptureError::pixelBufferAllocationFailed(ENOMEM);
    }
}

std::size_t PixelBufferPool::allocatedCount() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->allocated;
}

std::size_t PixelBufferPool::freeCount() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->free.size();
}

// Compares state addresses. A buffer's deleter keeps its state alive, so no later pool can reuse
// that address meanwhile; an unpooled buffer has a null pointer and never matches.
bool PixelBufferPool::owns(const PixelBuffer& buffer) const {
    return buffer.pool_ == shared_.get();
}

}  // namespace dorediz::core
