#include "dil/connections/ExchangedData.h"

#include "framework/reflection/Descriptor.h"
#include "system/Log.h"
#include "system/Memory.h"

ExchangedData::ExchangedDatapage::ExchangedDatapage()
    : data(static_cast<unsigned char*>(Memory::allocateBuffer(PAGE_SIZE))) {
    if (data) Memory::zeroRange(data, PAGE_SIZE);
}

ExchangedData::ExchangedDatapage::~ExchangedDatapage() { Memory::release(data); }

ExchangedData::ExchangedDatapage* ExchangedData::createNewPage() {
    ExchangedDatapage* page = new (std::nothrow) ExchangedDatapage();
    if (page == nullptr) return nullptr;
    if (page->data == nullptr) {
        delete page;
        return nullptr;
    }
    if (mPages.pushBackItem(Tavo::SharedPtr<ExchangedDatapage>(page)) == nullptr) return nullptr;
    mCurrentIndex = 0;
    return page;
}

ExchangedData::ExchangedDatapage* ExchangedData::getPage(unsigned size) {
    if (size > PAGE_SIZE) return nullptr;
    if (!mPages.isEmpty() && static_cast<unsigned>(mCurrentIndex) + size <= PAGE_SIZE)
        return mPages[mPages.getCount() - 1].get();
    return createNewPage();
}

void* ExchangedData::addData(Descriptor const* type, int count) {
    if (type == nullptr || count < 0) return nullptr;
    U64 size = static_cast<U64>(type->getTypeSize()) * static_cast<U64>(count);
    if (size > PAGE_SIZE) {
        Log::error("ExchangedData: a request of %0 bytes does not fit a page of %1 bytes", size, PAGE_SIZE);
        return nullptr;
    }
    ExchangedDatapage* page = getPage(static_cast<unsigned>(size));
    if (page == nullptr) return nullptr;
    void* address = page->data + mCurrentIndex;
    mCurrentIndex += static_cast<Integer>(size);
    return address;
}
