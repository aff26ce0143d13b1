#pragma once
// Saved properties of controls. A host keeps each control's settings in a property bag: a control
// reads every persisted property with its default when it is loaded and writes it back when the
// host saves, and only values that differ from the default are stored, so a saved form holds just
// what the user changed. Values are kept as text (locale-free numbers, "True" / "False"), so a
// memory bag and an ini section hold the same thing.
//
// Controls with persisted properties implement PersistentProperties and declare the signal
//     Q_SIGNAL void propertyChanged(const QString& name);
// which they emit whenever a persisted property changes, so the host knows it has to save.
// connectPropertyChanged() lets a host listen to any such control without knowing its class.
#include <QString>
#include <QVariant>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/base/export.h"

class QObject;

namespace ql::forms {

class QLP_API PropertyBag {
public:
    virtual ~PropertyBag() = default;

    // The stored value in the type of defaultValue (bool, int, unsigned, qlonglong, double or
    // QString); the default when the name is missing or its text does not read as that type.
    // Without a default (an invalid QVariant) the stored text, or an invalid QVariant.
    QVariant readProperty(const QString& name, const QVariant& defaultValue = {}) const;
    // Stores value, or removes the name when value equals defaultValue. False (nothing changed)
    // for a type that cannot be stored, a non-finite double or a failed write.
    bool writeProperty(const QString& name, const QVariant& value, const QVariant& defaultValue = {});

    bool readBool(const QString& name, bool defaultValue) const;
    int readInt(const QString& name, int defaultValue) const;
    double readDouble(const QString& name, double defaultValue) const;
    QString readString(const QString& name, const QString& defaultValue) const;

    bool contains(const QString& name) const { return text(name).has_value(); }

    // The raw stored text; names compare ignoring ASCII case.
    virtual std::optional<QString> text(const QString& name) const = 0;
    // Stores the text, or removes the name for nullopt. False when the write failed.
    virtual bool setText(const QString& name, const std::optional<QString>& text) = 0;
};

// Kept in memory; names keep their first spelling.
class QLP_API MemoryPropertyBag : public PropertyBag {
public:
    std::optional<QString> text(const QString& name) const override;
    bool setText(const QString& name, const std::optional<QString>& text) override;
    // Stored names in ASCII-case-folded order.
    QStringList names() const;

private:
    std::map<QString, std::pair<QString, QString>> m_values; // folded name -> (name, text)
};

// One section of an ini file (the ini engine of platform/kernel, UTF-8 path). Every read reads the
// file and every write rewrites it, so two bags on one section see each other's changes.
class QLP_API IniPropertyBag : public PropertyBag {
public:
    IniPropertyBag(std::string path, std::string section);
    std::optional<QString> text(const QString& name) const override;
    bool setText(const QString& name, const std::optional<QString>& text) override;

private:
    std::string m_path;
    std::string m_section;
};

// A control whose properties the host saves.
class QLP_API PersistentProperties {
public:
    virtual ~PersistentProperties() = default;
    virtual void readProperties(const PropertyBag& bag) = 0;
    virtual void writeProperties(PropertyBag& bag) const = 0;
};

// Calls onChanged with the name each time control emits propertyChanged(QString), until control or
// context goes. False when control has no such signal.
QLP_API bool connectPropertyChanged(QObject* control, QObject* context,
                                    std::function<void(const QString& name)> onChanged);

} // namespace ql::forms
