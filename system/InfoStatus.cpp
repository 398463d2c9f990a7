/*
 * Collects messages in call order and joins them on demand, leaving the status untouched.
 */
#include "system/InfoStatus.h"

void InfoStatus::addMessage(String const& message) { mMessages.pushBackItem(message); }

String InfoStatus::getMessagesString(char separator) const {
    String text;
    for (int i = 0; i < mMessages.getCount(); ++i) {
        // No separator leads or trails: "a", "b" with ';' give "a;b".
        if (i > 0) text.append(separator);
        text.append(mMessages[i]);
    }
    return text;
}
