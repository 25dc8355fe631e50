// A screen reader's view of a combo box over the real accessibility bus: the
// program runs on a virtual X server with a session bus of its own
// (run_on_bus.sh starts both, the bus starts at-spi2-core), and the test
// reads and acts on its own window through a second connection to that bus,
// as a screen reader does.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QLineEdit>

#include <functional>
#include <optional>

#include "support/qt_app.h"
#include "support/ui_test_support.h"
#include "ui/common/accessibility.h"
#include "contacts/column_list.h"
#include "contacts/current_group.h"
#include "settings/settings_state.h"
#include "ui/mailing/send_window_editor.h"
#include "ui/mailing/smtp_server_dialog.h"
#include <QCheckBox>

namespace {

using tarnwick::testing_ui::waitFor;

// An object on the bus: the connection that serves it and its path.
struct BusObject {
    QString service;
    QDBusObjectPath path;
    bool operator==(const BusObject& other) const { return service == other.service && path == other.path; }
};

}  // namespace

Q_DECLARE_METATYPE(BusObject)

QDBusArgument& operator<<(QDBusArgument& out, const BusObject& object) {
    out.beginStructure();
    out << object.service << object.path;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, BusObject& object) {
    in.beginStructure();
    in >> object.service >> object.path;
    in.endStructure();
    return in;
}

namespace {

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kAction = "org.a11y.atspi.Action";
constexpr uint kRelationLabelledBy = 2;  // ATSPI_RELATION_LABELLED_BY
constexpr uint kStateShowing = 25;       // ATSPI_STATE_SHOWING

// The screen reader's side: every call waits for its answer while the window
// goes on serving the bus, as the program's own event loop would.
class Reader {
public:
    bool connect() {
        const QDBusMessage address = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"));
        if (address.type() != QDBusMessage::ReplyMessage || address.arguments().isEmpty()) return false;
        bus_ = QDBusConnection::connectToBus(address.arguments().first().toString(), QStringLiteral("reader"));
        return bus_->isConnected();
    }

    QDBusMessage call(const BusObject& object, const char* interface, const char* method,
                      const QVariantList& arguments = {}) {
        QDBusMessage message = QDBusMessage::createMethodCall(object.service, object.path.path(),
                                                              QString::fromLatin1(interface), QString::fromLatin1(method));
        message.setArguments(arguments);
        const QDBusPendingCall pending = bus_->asyncCall(message, 10000);
        waitFor([&] { return pending.isFinished(); }, 15000);
        return pending.reply();
    }

    QString name(const BusObject& object) {
        const QDBusMessage reply = call(object, "org.freedesktop.DBus.Properties", "Get",
                                        {QString::fromLatin1(kAccessible), QStringLiteral("Name")});
        return reply.arguments().isEmpty() ? QString()
                                           : reply.arguments().first().value<QDBusVariant>().variant().toString();
    }

    QString role(const BusObject& object) {
        const QDBusMessage reply = call(object, kAccessible, "GetRoleName");
        return reply.arguments().isEmpty() ? QString() : reply.arguments().first().toString();
    }

    QList<BusObject> children(const BusObject& object) {
        QList<BusObject> found;
        const QDBusMessage reply = call(object, kAccessible, "GetChildren");
        if (!reply.arguments().isEmpty()) reply.arguments().first().value<QDBusArgument>() >> found;
        return found;
    }

    bool showing(const BusObject& object) {
        const QDBusMessage reply = call(object, kAccessible, "GetState");
        if (reply.arguments().isEmpty()) return false;
        QList<uint> words;
        reply.arguments().first().value<QDBusArgument>() >> words;
        return words.size() > 0 && (words.first() & (1u << kStateShowing)) != 0;
    }

    // The names of the labels the object is labelled by.
    QStringList labels(const BusObject& object) {
        const QDBusMessage reply = call(object, kAccessible, "GetRelationSet");
        QStringList names;
        if (reply.arguments().isEmpty()) return names;
        const QDBusArgument set = reply.arguments().first().value<QDBusArgument>();
        set.beginArray();
        while (!set.atEnd()) {
            uint type = 0;
            QList<BusObject> targets;
            set.beginStructure();
            set >> type >> targets;
            set.endStructure();
            if (type == kRelationLabelledBy)
                for (const BusObject& target : targets) names << name(target);
        }
        set.endArray();
        return names;
    }

    // Runs the object's action of that name; false when it has none.
    bool act(const BusObject& object, const QString& action) {
        const QDBusMessage count = call(object, "org.freedesktop.DBus.Properties", "Get",
                                        {QString::fromLatin1(kAction), QStringLiteral("NActions")});
        if (count.arguments().isEmpty()) return false;
        const int actions = count.arguments().first().value<QDBusVariant>().variant().toInt();
        for (int i = 0; i < actions; ++i) {
            const QDBusMessage named = call(object, kAction, "GetName", {i});
            if (!named.arguments().isEmpty() && named.arguments().first().toString() == action) {
                const QDBusMessage done = call(object, kAction, "DoAction", {i});
                return !done.arguments().isEmpty() && done.arguments().first().toBool();
            }
        }
        return false;
    }

    // The first object below `root` (itself included) that `match` accepts.
    std::optional<BusObject> find(const BusObject& root, const std::function<bool(const BusObject&)>& match,
                                  int depth = 0) {
        if (depth > 30) return std::nullopt;
        if (match(root)) return root;
        for (const BusObject& child : children(root))
            if (auto found = find(child, match, depth + 1)) return found;
        return std::nullopt;
    }

    // This program on the bus, as the registry lists it.
    std::optional<BusObject> application() {
        const BusObject registry{QStringLiteral("org.a11y.atspi.Registry"),
                                 QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root"))};
        for (const BusObject& app : children(registry))
            if (name(app) == QCoreApplication::applicationName()) return app;
        return std::nullopt;
    }

private:
    std::optional<QDBusConnection> bus_;
};

class ComboBoxBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        qDBusRegisterMetaType<BusObject>();
        qDBusRegisterMetaType<QList<BusObject>>();
        qDBusRegisterMetaType<QList<uint>>();
        tarnwick::installAccessibilityFixes();
        ASSERT_TRUE(reader.connect()) << "no accessibility bus (run_on_bus.sh starts one)";
    }
    Reader reader;
};

// The server dialog's connection type: named by its label, read by its
// current item, its items listed once it is open, and an item chosen
// through the item's own action becomes the combo box's item.
TEST_F(ComboBoxBusTest, ReaderHearsTheItemListsTheChoicesAndChoosesOne) {
    tarnwick::SmtpServerDialog dialog;
    auto* combo = dialog.findChild<QComboBox*>("cmSMTPConnection");
    ASSERT_NE(combo, nullptr);
    combo->setCurrentIndex(0);
    dialog.show();
    ASSERT_TRUE(waitFor([&] { return dialog.isVisible(); }));

    std::optional<BusObject> app;
    ASSERT_TRUE(waitFor([&] { return (app = reader.application()).has_value(); }, 30000));
    std::optional<BusObject> onBus;
    ASSERT_TRUE(waitFor([&] {
        onBus = reader.find(*app, [&](const BusObject& o) {
            return reader.role(o) == QLatin1String("combo box") && reader.labels(o).contains("Соединение:");
        });
        return onBus.has_value();
    }, 30000));
    EXPECT_EQ(reader.name(*onBus), combo->itemText(0));

    const std::optional<BusObject> list =
        reader.find(*onBus, [&](const BusObject& o) { return reader.role(o) == QLatin1String("list"); });
    ASSERT_TRUE(list.has_value());
    const QList<BusObject> items = reader.children(*list);
    QStringList names;
    for (const BusObject& item : items) names << reader.name(item);
    EXPECT_EQ(names, (QStringList{combo->itemText(0), combo->itemText(1), combo->itemText(2)}));
    ASSERT_EQ(items.size(), 3);
    EXPECT_FALSE(reader.showing(*list));

    ASSERT_TRUE(reader.act(*onBus, QStringLiteral("ShowMenu")));
    ASSERT_TRUE(waitFor([&] { return reader.showing(*list); }, 15000)) << "the open list is not on screen";

    ASSERT_TRUE(reader.act(items[1], QStringLiteral("Toggle")));
    ASSERT_TRUE(waitFor([&] { return combo->currentIndex() == 1 && !combo->view()->isVisible(); }, 15000))
        << "chosen on the bus, the combo box still shows " << combo->currentText().toStdString();
    EXPECT_EQ(reader.name(*onBus), combo->itemText(1));
    // The dialog took the choice as its own: the port follows the connection type.
    EXPECT_EQ(dialog.findChild<QLineEdit*>("edSMTPPort")->text(), QStringLiteral("465"));
}

// The Hours tab's zone column: named by its label and read by its column,
// with every column of the group among its items, and the tab's switch
// by its text.
TEST_F(ComboBoxBusTest, ReaderHearsTheZoneColumnOfTheHoursTab) {
    tarnwick::CurrentGroup group;
    group.set(QStringLiteral("Customers"), tarnwick::buildDefaultColumns());
    tarnwick::SendWindowSettings settings;
    settings.enabled = true;
    settings.contactZone = true;
    tarnwick::SendWindowEditor editor(settings, group);
    editor.load();
    auto* combo = editor.findChild<QComboBox*>("cbSendWindowZoneColumn");
    ASSERT_NE(combo, nullptr);
    ASSERT_GT(combo->count(), 1);
    combo->setCurrentIndex(1);
    editor.show();
    ASSERT_TRUE(waitFor([&] { return editor.isVisible(); }));

    std::optional<BusObject> app;
    ASSERT_TRUE(waitFor([&] { return (app = reader.application()).has_value(); }, 30000));
    std::optional<BusObject> onBus;
    ASSERT_TRUE(waitFor([&] {
        onBus = reader.find(*app, [&](const BusObject& o) {
            return reader.role(o) == QLatin1String("combo box") &&
                   reader.labels(o).contains(QStringLiteral("Столбец с часовым поясом:"));
        });
        return onBus.has_value();
    }, 30000));
    EXPECT_EQ(reader.name(*onBus), combo->itemText(1));
    const std::optional<BusObject> list =
        reader.find(*onBus, [&](const BusObject& o) { return reader.role(o) == QLatin1String("list"); });
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(reader.children(*list).size(), combo->count());
    EXPECT_TRUE(reader.find(*app, [&](const BusObject& o) {
        return reader.role(o) == QLatin1String("check box") &&
               reader.name(o) == editor.findChild<QCheckBox*>("cbSendWindow")->text().remove(QLatin1Char('&'));
    }).has_value());
}

}  // namespace
