// Helpers of the window tests: a message box that answers by itself and
// records what it was asked, and a catalogue written on the fly.
#pragma once

#include <QApplication>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QList>
#include <QMouseEvent>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>
#include <ostream>
#include <utility>

#include "ui/common/message_box.h"

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace tarnwick::testing_ui {

// Serves the window until `done` holds; false after the deadline.
inline bool waitFor(const std::function<bool()>& done, int ms = 60000) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Acts on the modal window named `name` once it shows; the action runs inside
// its event loop, as an operator's clicks would.
class WhenShown {
public:
    WhenShown(const char* name, std::function<void(QWidget*)> act) : name_(name), act_(std::move(act)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr || modal->objectName() != name_ || !modal->isVisible()) return;
            timer_.stop();
            ran = true;
            act_(modal);
        });
        timer_.start();
    }
    bool ran = false;

private:
    QString name_;
    std::function<void(QWidget*)> act_;
    QTimer timer_;
};

// A left click at `at` (in the widget's coordinates) as the mouse gives it:
// a press and a release sent to `target`.
inline void mouseClick(QWidget* target, const QPointF& at) {
    QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
}

struct ShownBox {
    QString text;
    QString caption;
    int flags = 0;
};

// Replaces the message box while it lives, records every box shown and
// answers it: with `answer`, or with what `answerFor` gives for its flags.
class AutoAnswerBoxes {
public:
    explicit AutoAnswerBoxes(int answer = kIdOk) : AutoAnswerBoxes([answer](int) { return answer; }) {}
    explicit AutoAnswerBoxes(std::function<int(int flags)> answerFor) : answerFor_(std::move(answerFor)) {
        previous_ = setMessageBoxHook([this](const QString& text, const QString& caption, int flags) {
            shown.append({text, caption, flags});
            return answerFor_(flags);
        });
    }
    ~AutoAnswerBoxes() { setMessageBoxHook(previous_); }
    AutoAnswerBoxes(const AutoAnswerBoxes&) = delete;
    AutoAnswerBoxes& operator=(const AutoAnswerBoxes&) = delete;
    void setAnswer(int answer) {
        answerFor_ = [answer](int) { return answer; };
    }
    // The texts of the boxes shown, in order.
    QStringList texts() const {
        QStringList out;
        for (const ShownBox& box : shown) out << box.text;
        return out;
    }

    QList<ShownBox> shown;

private:
    std::function<int(int flags)> answerFor_;
    MessageBoxHook previous_;
};

// Writes <dir>/<lang>/LC_MESSAGES/tarnwick.mo holding `entries` (msgid ->
// msgstr) in the binary catalogue format, so a test needs no msgfmt.
void writeCatalogue(const QString& dir, const QString& lang, const std::map<QByteArray, QByteArray>& entries);

}  // namespace tarnwick::testing_ui
