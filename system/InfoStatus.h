// InfoStatus: a Status together with the messages that explain it.
// A value type; not thread-safe (the owner guards it).
#pragma once

#include "system/List.h"
#include "system/String.h"
#include "system/Types.h"

class InfoStatus {
public:
    InfoStatus(Status status = Status(STATUS_SUCCESS)) : mStatus(status) {}

    Status getStatus() const { return mStatus; }
    void setStatus(Status status) { mStatus = status; }
    bool isSuccess() const { return mStatus.isSuccess(); }
    bool isFailure() const { return mStatus.isFailure(); }
    operator Status() const { return mStatus; }

    List<String>& editMessages() { return mMessages; }
    List<String> const& getMessages() const { return mMessages; }
    void addMessage(String const& message);
    // The messages joined by separator ("" when there are none).
    String getMessagesString(char separator) const;

private:
    Status mStatus;
    List<String> mMessages;
};
