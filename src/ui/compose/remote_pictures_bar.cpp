/*
 * Builds a strip with a note and a load button, shown only while the view reports remote pictures
 * that are held back and not yet allowed; both the view's signal and the button end in refresh(),
 * which reads that state from the view again.
 */
#include "ui/compose/remote_pictures_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "base/translation.h"
#include "ui/compose/html_view.h"

namespace tarnwick {

RemotePicturesBar::RemotePicturesBar(const QString& objectName, HtmlView& view, std::function<void()> allow,
                                     QWidget* parent)
    : QFrame(parent), view_(view) {
    setObjectName(objectName);
    setFrameShape(QFrame::StyledPanel);
    // The desktop's colours for a note that asks for attention.
    setBackgroundRole(QPalette::ToolTipBase);
    setForegroundRole(QPalette::ToolTipText);
    setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 2, 6, 2);
    text_ = new QLabel(translate("Картинки из интернета не загружены: по их адресам отправитель узнаёт, кто и "
                                 "когда открыл письмо."),
                       this);
    text_->setObjectName(objectName + QStringLiteral("Text"));
    text_->setWordWrap(true);
    load_ = new QPushButton(translate("Загрузить картинки из интернета"), this);
    load_->setObjectName(objectName + QStringLiteral("Load"));
    load_->setAccessibleDescription(text_->text());
    layout->addWidget(text_, 1);
    layout->addWidget(load_);
    // Visibility is read back from the view after the callback, so with an empty `allow`, or one
    // that leaves the view's state as it was, the bar stays up.
    connect(load_, &QPushButton::clicked, this, [this, allow = std::move(allow)] {
        if (allow) allow();
        refresh();
    });
    connect(&view_, &HtmlView::remotePicturesBlocked, this, &RemotePicturesBar::refresh);
    // Stays hidden until a refresh() finds pictures held back.
    hide();
}

void RemotePicturesBar::refresh() {
    setVisible(view_.remotePicturesHeldBack() && !view_.remotePicturesAllowed());
}

}  // namespace tarnwick
