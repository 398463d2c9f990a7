// Circular doubly linked list: see TavoListUtils.h.
#include "executive/TavoListUtils.h"

#include <cstdlib>

extern "C" {

TvListElement* TvCreateList(void)
{
    auto* head = static_cast<TvListElement*>(malloc(sizeof(TvListElement)));
    if (head == nullptr) {
        return nullptr;
    }
    head->Head = head;
    head->Next = head;
    head->Previous = head;
    head->Target = head;
    head->ElementCount = 0;
    return head;
}

TvListElement* TvListInsert(TvListElement* Head, void* Target)
{
    if (Head == nullptr) {
        return nullptr;
    }
    TvListElement* head = Head->Head;
    auto* element = static_cast<TvListElement*>(malloc(sizeof(TvListElement)));
    if (element == nullptr) {
        return nullptr;
    }
    element->Head = head;
    element->Target = Target;
    element->ElementCount = 0;
    element->Next = head;
    element->Previous = head->Previous;
    head->Previous->Next = element;
    head->Previous = element;
    head->ElementCount += 1;
    return element;
}

void* TvListRemove(TvListElement* Element)
{
    if (Element == nullptr || Element->Head == Element) {
        return nullptr;
    }
    Element->Previous->Next = Element->Next;
    Element->Next->Previous = Element->Previous;
    Element->Head->ElementCount -= 1;
    void* target = Element->Target;
    free(Element);
    return target;
}

TvListElement* TvListGetPrevious(TvListElement* Element)
{
    return Element != nullptr ? Element->Previous : nullptr;
}

TvListElement* TvListGetNext(TvListElement* Element)
{
    return Element != nullptr ? Element->Next : nullptr;
}

}  // extern "C"
