// Line edit frames that show on a dark palette.
#pragma once

namespace tarnwick {

// Qt's Fusion style draws a line edit's frame a little darker than the
// window, which on a dark palette is as dark as the field itself: there the
// frame is drawn between the field's text and background colour. Other
// styles draw their own frames and are left alone. Once per application,
// after the QApplication exists.
void installReadableFrames();

}  // namespace tarnwick
