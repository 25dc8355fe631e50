// The bar above an HTML view that says pictures from the internet were held
// back and offers to load them for this message.
#pragma once

#include <QFrame>

#include <functional>

class QLabel;
class QPushButton;

namespace tarnwick {

class HtmlView;

class RemotePicturesBar : public QFrame {
    Q_OBJECT
public:
    // Shows itself when `view` holds a remote picture back; the button calls
    // `allow` (which records the choice with the message) and hides the bar.
    RemotePicturesBar(const QString& objectName, HtmlView& view, std::function<void()> allow,
                      QWidget* parent = nullptr);

    QPushButton* loadButton() const { return load_; }
    // Hidden again: the view's body changed, or the choice was made elsewhere.
    void refresh();

private:
    HtmlView& view_;
    QLabel* text_ = nullptr;
    QPushButton* load_ = nullptr;
};

}  // namespace tarnwick
