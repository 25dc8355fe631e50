/*
 * Lays out the program's edition, the maker's links and the data folder's path, all in the
 * constructor; afterwards the page only reacts to clicks. Activating a link label runs a slot that
 * passes an address to openWithDesktop. A click in the path field reaches eventFilter, because the
 * page is installed as that field's event filter.
 */
#include "app/about_page.h"

#include <QDate>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QUrl>
#include <QVBoxLayout>

#include <functional>

#include "base/data_folder.h"
#include "base/text_routines.h"
#include "base/translation.h"
#include "ui/common/desktop.h"

namespace tarnwick {

namespace {

const char* const kMakerWeb = "www.tarnwick.example.org";
const char* const kMakerMail1 = "info@tarnwick.example.org";
const char* const kMakerMail2 = "support@tarnwick.example.org";

// The href is a placeholder that makes Qt emit linkActivated; the slots ignore it and supply their
// own address. Escaping keeps a < or & in the text from being read as markup.
QString linkHtml(const QString& text) { return "<a href=\"#\">" + text.toHtmlEscaped() + "</a>"; }

}  // namespace

AboutPage::AboutPage(const QString& title, QWidget* parent)
    : WizardPage(QStringLiteral("tabAbout"), QStringLiteral("О программе"), QString(), parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    // The version and the day of this build's release, as --version and the
    // package say them (the window's caption keeps its year text).
    lblAboutEdition = new QLabel(title + " " + QStringLiteral(TARNWICK_VERSION), this);
    lblAboutEdition->setObjectName("lblAboutEdition");
    lblAboutEdition->setProperty("tarnwickNoTranslate", true);
    QFont big = lblAboutEdition->font();
    big.setBold(true);
    // A font sized in pixels reports -1 here and gets only the bold weight; a 10 pt font becomes
    // 14 pt.
    if (big.pointSizeF() > 0) big.setPointSizeF(big.pointSizeF() * 1.4);  // the desktop's font, larger
    lblAboutEdition->setFont(big);
    lblAboutRelease = new QLabel(translate("Программа выпущена:") + " " +
                                     QLocale().toString(QDate::fromString(QStringLiteral(TARNWICK_RELEASE_DATE), Qt::ISODate),
                                                       QLocale::ShortFormat),
                                 this);
    lblAboutRelease->setObjectName("lblAboutRelease");
    lblAboutRelease->setProperty("tarnwickNoTranslate", true);
    layout->addWidget(lblAboutEdition);
    layout->addWidget(lblAboutRelease);
    layout->addSpacing(12);

    // Maker's links; texts are data, so translation leaves them alone.
    auto addLink = [&](const char* name, const QString& text, std::function<QUrl()> url) {
        auto* link = new QLabel(linkHtml(text), this);
        link->setObjectName(name);
        link->setProperty("tarnwickNoTranslate", true);
        link->setTextFormat(Qt::RichText);
        link->setCursor(Qt::PointingHandCursor);
        // The callback moves into the slot because a click comes after the constructor has
        // returned, when whatever addLink captured by reference is gone.
        connect(link, &QLabel::linkActivated, this, [url = std::move(url)] { openWithDesktop(url()); });
        layout->addWidget(link);
        return link;
    };
    // Without a scheme QUrl would take the shown text for a relative path, so the target gets the
    // prefix.
    addLink("lblAboutWeb", kMakerWeb, [] { return QUrl(ensurePrefix(kMakerWeb, "http://")); });
    addLink("lblAboutMail1", kMakerMail1, [] { return QUrl(QString("mailto:") + kMakerMail1); });
    addLink("lblAboutMail2", kMakerMail2, [] { return QUrl(QString("mailto:") + kMakerMail2); });
    layout->addSpacing(12);

    auto* pathLabel = new QLabel("Путь к базе данных (для сохранения или восстановления базы данных):", this);
    pathLabel->setObjectName("lblDbPath");
    pathLabel->setWordWrap(true);
    layout->addWidget(pathLabel);
    edDbPath = new QLineEdit(dataFolderPath(), this);
    edDbPath->setObjectName("edDbPath");
    edDbPath->setReadOnly(true);
    edDbPath->installEventFilter(this);  // a click selects the whole path
    pathLabel->setBuddy(edDbPath);
    layout->addWidget(edDbPath);
    auto* open = new QLabel(linkHtml(translate("Открыть папку с базой данных")), this);
    open->setObjectName("lblOpenDbFolder");
    open->setProperty("tarnwickNoTranslate", true);
    open->setCursor(Qt::PointingHandCursor);
    connect(open, &QLabel::linkActivated, this, [] { openWithDesktop(QUrl::fromLocalFile(dataFolderPath())); });
    layout->addWidget(open);
    layout->addStretch(1);
}

// Selects on release because the press before it places the cursor and would drop a selection. The
// event then goes on to the base class, whose answer decides whether the field still gets it.
bool AboutPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edDbPath && event->type() == QEvent::MouseButtonRelease) edDbPath->selectAll();
    return WizardPage::eventFilter(watched, event);
}

}  // namespace tarnwick
