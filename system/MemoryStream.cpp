/*
 * Keeps the bytes in a linked chain of malloc'd blocks and lends out pointers straight into them,
 * so no data is copied here. requestPage offers the free tail of the last block to a writer, or
 * the unread part of the current block to a reader. The sizes and the read position move only when
 * returnPartialPage learns how much of the page was used; returnPage passes it the whole page, or
 * nothing for a write page that is not dirty. One page per direction can be out at a time,
 * recognised by its start address.
 */
#include "system/MemoryStream.h"

#include <cstdlib>

namespace {
// Capacities double from 4096 until they reach 1 << 20: the ninth block is the first of that size,
// and later ones stay at it.
constexpr U64 FIRST_BLOCK = 4096;
constexpr U64 LARGEST_BLOCK = 1 << 20;
} // namespace

struct MemoryStream::Block {
    Block* next;
    U64 capacity;
    U64 used;
    unsigned char* data() { return reinterpret_cast<unsigned char*>(this + 1); }
};

MemoryStream::MemoryStream()
    : mFirst(nullptr), mLast(nullptr), mSize(0), mReadBlock(nullptr), mReadOffset(0),
      mReadTotal(0), mReadPage(nullptr), mReadEnd(nullptr), mWritePage(nullptr), mWriteEnd(nullptr)
{
}

MemoryStream::~MemoryStream()
{
    clear();
}

void MemoryStream::clear()
{
    Block* block = mFirst;
    while (block != nullptr) {
        Block* next = block->next;
        std::free(block);
        block = next;
    }
    mFirst = mLast = mReadBlock = nullptr;
    mSize = mReadOffset = mReadTotal = 0;
    mReadPage = mReadEnd = mWritePage = mWriteEnd = nullptr;
}

bool MemoryStream::requestPage(U64, unsigned char*& page, unsigned char*& current,
                               unsigned char*& end, bool readOnly)
{
    page = current = end = nullptr;
    if (readOnly) {
        if (mReadBlock == nullptr) {
            mReadBlock = mFirst;
            mReadOffset = 0;
        }
        // Stops on the last block even when it is used up, so bytes appended to that block later
        // are still found from the same offset.
        while (mReadBlock != nullptr && mReadOffset >= mReadBlock->used &&
               mReadBlock->next != nullptr) {
            mReadBlock = mReadBlock->next;
            mReadOffset = 0;
        }
        if (mReadBlock == nullptr || mReadOffset >= mReadBlock->used) {
            return true;
        }
        mReadPage = mReadBlock->data() + mReadOffset;
        mReadEnd = mReadBlock->data() + mReadBlock->used;
        page = current = mReadPage;
        end = mReadEnd;
        return false;
    }

    // A new block is needed only when the last one is exactly full. After 100 bytes of a 4096-byte
    // block are returned as written, the next write page is the remaining 3996 bytes.
    if (mLast == nullptr || mLast->used == mLast->capacity) {
        U64 capacity = mLast == nullptr ? FIRST_BLOCK : mLast->capacity * 2;
        if (capacity > LARGEST_BLOCK) {
            capacity = LARGEST_BLOCK;
        }
        Block* block = static_cast<Block*>(std::malloc(sizeof(Block) + capacity));
        if (block == nullptr) {
            return true;
        }
        block->next = nullptr;
        block->capacity = capacity;
        block->used = 0;
        if (mLast == nullptr) {
            mFirst = block;
        } else {
            mLast->next = block;
        }
        mLast = block;
    }
    mWritePage = mLast->data() + mLast->used;
    mWriteEnd = mLast->data() + mLast->capacity;
    page = current = mWritePage;
    end = mWriteEnd;
    return false;
}

Status MemoryStream::returnPage(unsigned char* page, bool dirty)
{
    if (page != nullptr && page == mWritePage) {
        return returnPartialPage(page, dirty ? mWriteEnd : page, dirty);
    }
    if (page != nullptr && page == mReadPage) {
        return returnPartialPage(page, mReadEnd, false);
    }
    return STATUS_FAILURE;
}

Status MemoryStream::returnPartialPage(unsigned char* begin, unsigned char* end, bool dirty)
{
    if (begin != nullptr && begin == mWritePage) {
        // The loan ends before the range is checked, so after a rejected range the caller must
        // request a page again.
        mWritePage = mWriteEnd = nullptr;
        if (!dirty) {
            return STATUS_SUCCESS;
        }
        unsigned char* base = mLast->data();
        if (end < begin || end > base + mLast->capacity) {
            return STATUS_FAILURE;
        }
        U64 added = static_cast<U64>(end - begin);
        mLast->used += added;
        mSize += added;
        return STATUS_SUCCESS;
    }
    if (begin != nullptr && begin == mReadPage) {
        unsigned char* limit = mReadEnd;
        mReadPage = mReadEnd = nullptr;
        if (end < begin || end > limit) {
            return STATUS_FAILURE;
        }
        U64 read = static_cast<U64>(end - begin);
        // Giving back 30 bytes of a 100-byte page moves the offset by 30, and the next read page
        // starts at the first byte not consumed.
        mReadOffset += read;
        mReadTotal += read;
        return STATUS_SUCCESS;
    }
    return STATUS_FAILURE;
}
