// The Message step as the Preview step and the tests' stand-in see it: the
// message (compose/message_content.h) and what its widgets show of it. The
// Message page implements it.
#pragma once

#include "compose/message_content.h"

namespace tarnwick {

class MessageEditor : public MessageContent {
public:
    virtual void showAttachmentPanel(bool show) = 0;
    // Re-checks every attached file: a missing one gets the missing-file icon.
    virtual void refreshAttachmentIcons() = 0;
    // The subject box gets the focus, or selects all of its text if it has it.
    virtual void focusSubject() = 0;
    // The operator let the message's pictures from the internet load (the
    // views hold them back until then); kept with the message.
    virtual bool remotePicturesAllowed() const { return false; }
    virtual void allowRemotePictures() {}
};

}  // namespace tarnwick
