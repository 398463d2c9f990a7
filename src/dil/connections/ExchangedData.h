// ExchangedData: a grow-only allocator of data-point storage in zero-filled heap pages of
// PAGE_SIZE (4096) bytes. Values are packed back to back in the order of the requests, with no
// alignment (read and write them with memcpy); a request that does not fit the rest of the
// current page opens a new one, and the rest is never used. Addresses stay valid while their page
// lives; copies share the pages (reference counted).
// A request larger than a page, with a negative count, or whose page cannot be had, gives null
// and changes nothing.
// Thread-safety: none; calls on one object must not overlap. Dropping pages is safe anywhere.
#pragma once

#include "system/List.h"
#include "system/RefCounted.h"
#include "system/Types.h"

class Descriptor;

class ExchangedData {
public:
    static constexpr U32 PAGE_SIZE = 4096;

    class ExchangedDatapage : public Tavo::RefCounted {
    public:
        ExchangedDatapage();
        ~ExchangedDatapage() override;
        ExchangedDatapage(ExchangedDatapage const&) = delete;
        ExchangedDatapage& operator=(ExchangedDatapage const&) = delete;
        unsigned char* data;  // PAGE_SIZE bytes, or null when they could not be had
    };

    ExchangedData() : mCurrentIndex(0) {}
    ~ExchangedData() {}

    // Room for count values of the type; null when it cannot fit one page (see above).
    void* addData(Descriptor const* type, int count);
    // Appends a fresh page and makes it current; null when no memory (nothing changes).
    ExchangedDatapage* createNewPage();
    // The page a block of that size would go to, opening one when needed; reserves nothing.
    ExchangedDatapage* getPage(unsigned size);

    int getPageCount() const { return mPages.getCount(); }
    Integer getCurrentIndex() const { return mCurrentIndex; }

private:
    List<Tavo::SharedPtr<ExchangedDatapage> > mPages;
    Integer mCurrentIndex;
};
