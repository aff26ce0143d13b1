/*
 * Checks the PropertyBag contract on a memory bag and on a bag kept in one section of an INI file.
 * A value equal to its default is not stored and removes any stored one, and names and sections
 * match in any case. Unreadable text falls back to the default, and values that cannot be stored
 * are refused. A Knob control then shows PersistentProperties round-tripping a value, and
 * connectPropertyChanged delivering changes only while the host object lives.
 */
#include <gtest/gtest.h>

#include <QObject>
#include <QPoint>

#include <cmath>
#include <limits>

#include "platform/forms/propertybag.h"
#include "platform/kernel/ini.h"
#include "testsupport/tempfolder.h"

namespace {

using ql::forms::IniPropertyBag;
using ql::forms::MemoryPropertyBag;
using ql::forms::PropertyBag;

// What a player-like control keeps: the same calls against both kinds of bag.
void writeSettings(PropertyBag& bag, bool repeat, double speed, int cols, const QString& title)
{
    // Each write reports true whether it stores the value or drops it as equal to the default.
    EXPECT_TRUE(bag.writeProperty("Repeat", repeat, true));
    EXPECT_TRUE(bag.writeProperty("Speed", speed, 1.0));
    EXPECT_TRUE(bag.writeProperty("MaximumCols", cols, 4));
    EXPECT_TRUE(bag.writeProperty("Title", title, QString()));
}

void expectSettings(const PropertyBag& bag, bool repeat, double speed, int cols, const QString& title)
{
    // Names are read in a different case from the one they were written in, so lookup ignores
    // case.
    EXPECT_EQ(bag.readBool("repeat", true), repeat);
    EXPECT_EQ(bag.readDouble("SPEED", 1.0), speed);
    EXPECT_EQ(bag.readInt("MaximumCols", 4), cols);
    EXPECT_EQ(bag.readString("Title", QString()), title);
    // The typed read follows the default's type.
    EXPECT_EQ(bag.readProperty("Speed", 1.0).typeId(), QMetaType::Double);
}

TEST(FormsPropertyBag, DefaultsAreNotWritten)
{
    MemoryPropertyBag bag;
    writeSettings(bag, true, 1.0, 4, QString());
    EXPECT_TRUE(bag.names().isEmpty());
    // A stored value that goes back to its default is removed again.
    writeSettings(bag, false, 2.5, 4, "x");
    // MaximumCols stays at its default of 4, so only three names are stored.
    EXPECT_EQ(bag.names(), (QStringList{"Repeat", "Speed", "Title"}));
    writeSettings(bag, true, 1.0, 4, QString());
    EXPECT_TRUE(bag.names().isEmpty());
    // An integral value for a Double default is the same setting.
    EXPECT_TRUE(bag.writeProperty("Speed", 1, 1.0));
    EXPECT_FALSE(bag.contains("Speed"));
}

TEST(FormsPropertyBag, MemoryBagRoundTripsEveryKind)
{
    MemoryPropertyBag bag;
    writeSettings(bag, false, 0.1, 8, QString::fromUtf8("日本語 with  blanks "));
    expectSettings(bag, false, 0.1, 8, QString::fromUtf8("日本語 with  blanks "));
    // The stored text: a bool as "False" and 0.1 as "0.1".
    EXPECT_EQ(*bag.text("Repeat"), "False");
    EXPECT_EQ(*bag.text("Speed"), "0.1");
}

TEST(FormsPropertyBag, IniBagRoundTripsAndKeepsOtherSections)
{
    qltest::TempFolder folder;
    const std::string path = folder.file("form.ini");
    // A section written beforehand must survive every write to usrEngine.
    ASSERT_EQ(ql::writeIniValue(path, "Other", "Speed", "7"), S_OK);
    {
        IniPropertyBag bag(path, "usrEngine");
        writeSettings(bag, false, 2.5, 8, "  quoted \"text\" ");
        expectSettings(bag, false, 2.5, 8, "  quoted \"text\" ");
    }
    // A second bag on the same file reads what the first wrote, from the file.
    IniPropertyBag again(path, "USRENGINE");
    expectSettings(again, false, 2.5, 8, "  quoted \"text\" ");
    EXPECT_EQ(ql::readIniValue(path, "usrEngine", "Speed"), "2.5");
    EXPECT_EQ(ql::readIniValue(path, "Other", "Speed"), "7");
    writeSettings(again, true, 1.0, 4, QString());
    // Writing all defaults removes every key of the section from the file, while Other keeps its
    // value.
    EXPECT_TRUE(ql::readIniKeyNames(path, "usrEngine").empty());
    EXPECT_EQ(ql::readIniValue(path, "Other", "Speed"), "7");
}

TEST(FormsPropertyBag, UnreadableOrUnstorableValuesFallBack)
{
    qltest::TempFolder folder;
    const std::string path = folder.file("form.ini");
    // Text the typed reads cannot take: "fast" is no number, "12abc" only starts with one, and
    // 99999999999 exceeds int; "-1" and "0" show which integers count as true.
    ASSERT_EQ(ql::writeIniValue(path, "s", "Speed", "fast"), S_OK);
    ASSERT_EQ(ql::writeIniValue(path, "s", "Cols", "12abc"), S_OK);
    ASSERT_EQ(ql::writeIniValue(path, "s", "Big", "99999999999"), S_OK);
    ASSERT_EQ(ql::writeIniValue(path, "s", "Repeat", "-1"), S_OK);
    ASSERT_EQ(ql::writeIniValue(path, "s", "Off", "0"), S_OK);
    const IniPropertyBag bag(path, "s");
    EXPECT_EQ(bag.readDouble("Speed", 1.0), 1.0);
    EXPECT_EQ(bag.readInt("Cols", 4), 4);
    EXPECT_EQ(bag.readInt("Big", 4), 4);
    // The same text read with a qlonglong default fits, so the type of the default decides.
    EXPECT_EQ(bag.readProperty("Big", qlonglong(0)).toLongLong(), 99999999999LL);
    EXPECT_TRUE(bag.readBool("Repeat", false));
    EXPECT_FALSE(bag.readBool("Off", true));
    // Without a default, a missing name gives an invalid QVariant and a present one gives its raw
    // text.
    EXPECT_EQ(bag.readProperty("Missing"), QVariant());
    EXPECT_EQ(bag.readProperty("Speed").toString(), "fast");

    MemoryPropertyBag memory;
    // NaN, infinity and a QPoint cannot be stored: each write returns false and no name is kept.
    EXPECT_FALSE(memory.writeProperty("Speed", std::numeric_limits<double>::quiet_NaN(), 1.0));
    EXPECT_FALSE(memory.writeProperty("Speed", std::numeric_limits<double>::infinity(), 1.0));
    EXPECT_FALSE(memory.writeProperty("Where", QVariant(QPoint(1, 2))));
    EXPECT_TRUE(memory.names().isEmpty());
}

TEST(FormsPropertyBag, IniBagReportsAFailedWrite)
{
    qltest::TempFolder folder;
    // The folder "missing" does not exist, so the write fails and the read gives the default.
    IniPropertyBag bag(folder.file("missing/form.ini"), "s");
    EXPECT_FALSE(bag.writeProperty("Speed", 2.0, 1.0));
    EXPECT_EQ(bag.readDouble("Speed", 1.0), 1.0);
}

// A control in the pattern the header describes.
class Knob : public QObject, public ql::forms::PersistentProperties {
    Q_OBJECT
public:
    void setSpeed(double speed)
    {
        // Emitting only on a real change keeps the repeated setSpeed(2.0) from being heard twice.
        if (speed == m_speed)
            return;
        m_speed = speed;
        emit propertyChanged("Speed");
    }
    void readProperties(const PropertyBag& bag) override { m_speed = bag.readDouble("Speed", 1.0); }
    void writeProperties(PropertyBag& bag) const override { bag.writeProperty("Speed", m_speed, 1.0); }

Q_SIGNALS:
    void propertyChanged(const QString& name);

private:
    double m_speed = 1.0;
};

TEST(FormsPropertyBag, PropertyChangedReachesTheHostWhileBothLive)
{
    QObject plain;
    // A QObject without a propertyChanged signal cannot be connected.
    EXPECT_FALSE(ql::forms::connectPropertyChanged(&plain, nullptr, [](const QString&) {}));

    QStringList heard;
    auto host = std::make_unique<QObject>();
    Knob knob;
    ASSERT_TRUE(ql::forms::connectPropertyChanged(&knob, host.get(), [&](const QString& name) { heard << name; }));
    knob.setSpeed(2.0);
    knob.setSpeed(2.0);
    EXPECT_EQ(heard, QStringList{"Speed"});

    MemoryPropertyBag bag;
    knob.writeProperties(bag);
    Knob loaded;
    loaded.readProperties(bag);
    MemoryPropertyBag again;
    loaded.writeProperties(again);
    // 2.0 survives write, read and a second write, stored as "2".
    EXPECT_EQ(again.text("Speed"), "2");

    // With the host gone the connection ends, so 3.0 is not heard.
    host.reset();
    knob.setSpeed(3.0);
    EXPECT_EQ(heard, QStringList{"Speed"});
}

} // namespace

#include "forms_propertybag_test.moc"
