/*
 * Stores control properties as text in a property bag and converts them to and from typed
 * QVariants. toText() writes numbers and bools without locale, and fromText() reads text back in
 * the type of a default value. It rejects trailing garbage, values out of range and unknown types.
 * PropertyBag's read and write methods sit on top of the two virtual text accessors. A memory map
 * keyed by ASCII-folded names implements those accessors, and so does an ini section that is read
 * and rewritten on each call. connectPropertyChanged() bridges any control's
 * propertyChanged(QString) signal to a callback through a small relay object.
 */
#include "platform/forms/propertybag.h"

#include <QObject>

#include <cmath>
#include <limits>

#include "platform/kernel/ini.h"
#include "platform/text/numbers.h"

namespace ql::forms {

namespace {

// Only ASCII A to Z are lowered, so "BackColor" and "BACKCOLOR" share one key while non-ASCII
// letters keep their case.
QString folded(const QString& name)
{
    QString out = name;
    for (QChar& c : out) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    }
    return out;
}

std::optional<int64_t> wholeInteger(const QString& text)
{
    const std::string utf8 = text.trimmed().toStdString();
    const ParsedNumber<int64_t> parsed = parseInt64(utf8);
    // The whole trimmed text must be consumed: " 12 " reads as 12, "12px" and a value past the
    // int64 range give nullopt.
    if (!parsed.parsed || parsed.outOfRange || parsed.used != utf8.size())
        return std::nullopt;
    return parsed.value;
}

std::optional<double> wholeDouble(const QString& text)
{
    const std::string utf8 = text.trimmed().toStdString();
    const ParsedNumber<double> parsed = parseDouble(utf8);
    if (!parsed.parsed || parsed.outOfRange || parsed.used != utf8.size())
        return std::nullopt;
    return parsed.value;
}

std::optional<bool> wholeBool(const QString& text)
{
    // "-1" and "7" read as true, "0" as false, and "yes" as nullopt.
    const QString t = text.trimmed();
    if (t.compare(u"True", Qt::CaseInsensitive) == 0)
        return true;
    if (t.compare(u"False", Qt::CaseInsensitive) == 0)
        return false;
    // Basic stores True as -1; any other whole number is true unless 0.
    if (const std::optional<int64_t> number = wholeInteger(t))
        return *number != 0;
    return std::nullopt;
}

// The value as stored text, or nullopt for what cannot be stored.
std::optional<QString> toText(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return QString::fromStdString(formatInt(value.toLongLong()));
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        // Values are stored as signed text, so an unsigned value above the int64 maximum cannot be
        // written.
        if (value.toULongLong() > uint64_t(std::numeric_limits<int64_t>::max()))
            return std::nullopt;
        return QString::fromStdString(formatInt(int64_t(value.toULongLong())));
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        if (!std::isfinite(d))
            return std::nullopt;
        return QString::fromStdString(formatDouble(d));
    }
    case QMetaType::QString:
        return value.toString();
    default:
        return std::nullopt;
    }
}

// The text read as the type of like; nullopt when it does not read as one.
std::optional<QVariant> fromText(const QString& text, const QVariant& like)
{
    switch (like.typeId()) {
    case QMetaType::Bool:
        if (const auto b = wholeBool(text))
            return QVariant(*b);
        return std::nullopt;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
        // Narrow types are range-checked: "3000000000" for an Int default gives nullopt, so
        // readProperty answers the default instead.
        if (const auto n = wholeInteger(text); n && *n >= std::numeric_limits<int>::min() &&
                                               *n <= std::numeric_limits<int>::max())
            return QVariant(int(*n));
        return std::nullopt;
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
        // Negative text is refused for unsigned types rather than wrapped.
        if (const auto n = wholeInteger(text); n && *n >= 0 && *n <= std::numeric_limits<unsigned>::max())
            return QVariant(unsigned(*n));
        return std::nullopt;
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        // LongLong and ULongLong defaults both read back as qlonglong.
        if (const auto n = wholeInteger(text))
            return QVariant(qlonglong(*n));
        return std::nullopt;
    case QMetaType::Double:
    case QMetaType::Float:
        if (const auto d = wholeDouble(text))
            return QVariant(*d);
        return std::nullopt;
    case QMetaType::QString:
        return QVariant(text);
    default:
        return std::nullopt;
    }
}

// Carries the callback as a real slot, so a connect by string signature can reach it from any
// control class.
class PropertyChangeRelay : public QObject {
    Q_OBJECT
public:
    PropertyChangeRelay(std::function<void(const QString&)> onChanged, QObject* parent)
        : QObject(parent), m_onChanged(std::move(onChanged))
    {
    }

public Q_SLOTS:
    void relay(const QString& name) { m_onChanged(name); }

private:
    std::function<void(const QString&)> m_onChanged;
};

} // namespace

QVariant PropertyBag::readProperty(const QString& name, const QVariant& defaultValue) const
{
    const std::optional<QString> stored = text(name);
    if (!stored)
        return defaultValue;
    // With no default there is no type to convert to, so the raw text is returned as a QString.
    if (!defaultValue.isValid())
        return QVariant(*stored);
    // A stored "abc" with default 5 fails to read as int and answers 5.
    return fromText(*stored, defaultValue).value_or(defaultValue);
}

bool PropertyBag::writeProperty(const QString& name, const QVariant& value, const QVariant& defaultValue)
{
    const std::optional<QString> stored = toText(value);
    if (!stored)
        return false;
    // Compared as stored: 1 and 1.0 for a Double default are the same setting.
    if (defaultValue.isValid()) {
        if (const std::optional<QString> fallback = toText(defaultValue)) {
            const std::optional<QVariant> asRead = fromText(*stored, defaultValue);
            // Text that does not read as the default's type is stored anyway.
            if (asRead && toText(*asRead) == fallback)
                return setText(name, std::nullopt);
        }
    }
    return setText(name, stored);
}

bool PropertyBag::readBool(const QString& name, bool defaultValue) const
{
    // The default's type steers readProperty's conversion; toBool() then unwraps the result.
    return readProperty(name, defaultValue).toBool();
}

int PropertyBag::readInt(const QString& name, int defaultValue) const
{
    return readProperty(name, defaultValue).toInt();
}

double PropertyBag::readDouble(const QString& name, double defaultValue) const
{
    return readProperty(name, defaultValue).toDouble();
}

QString PropertyBag::readString(const QString& name, const QString& defaultValue) const
{
    return readProperty(name, defaultValue).toString();
}

std::optional<QString> MemoryPropertyBag::text(const QString& name) const
{
    // The lookup uses the folded name, so any spelling of the name finds the entry.
    const auto found = m_values.find(folded(name));
    if (found == m_values.end())
        return std::nullopt;
    return found->second.second;
}

bool MemoryPropertyBag::setText(const QString& name, const std::optional<QString>& text)
{
    const QString key = folded(name);
    // Removing a name that is not stored still answers true.
    if (!text) {
        m_values.erase(key);
        return true;
    }
    const auto found = m_values.find(key);
    // An existing entry keeps its first spelling and only its text changes.
    if (found != m_values.end())
        found->second.second = *text;
    else
        m_values.emplace(key, std::make_pair(name, *text));
    return true;
}

QStringList MemoryPropertyBag::names() const
{
    QStringList out;
    // The map is keyed by folded name, so names come out in folded order but with their stored
    // spelling.
    for (const auto& entry : m_values)
        out.push_back(entry.second.first);
    return out;
}

IniPropertyBag::IniPropertyBag(std::string path, std::string section)
    : m_path(std::move(path)), m_section(std::move(section))
{
}

std::optional<QString> IniPropertyBag::text(const QString& name) const
{
    // The name goes to the ini engine as given, converted to UTF-8.
    const std::optional<std::string> value = readIniValue(m_path, m_section, name.toStdString());
    if (!value)
        return std::nullopt;
    return QString::fromStdString(*value);
}

bool IniPropertyBag::setText(const QString& name, const std::optional<QString>& text)
{
    const std::string key = name.toStdString();
    if (!text)
        return SUCCEEDED(writeIniValue(m_path, m_section, key, std::nullopt));
    // The engine trims values and strips one pair of quotes: a value that would not read back
    // as written is kept in quotes.
    QString stored = *text;
    if (stored != stored.trimmed() || stored.startsWith(u'"') || stored.startsWith(u'\''))
        stored = u'"' + stored + u'"';
    const std::string utf8 = stored.toStdString();
    return SUCCEEDED(writeIniValue(m_path, m_section, key, std::string_view(utf8)));
}

bool connectPropertyChanged(QObject* control, QObject* context, std::function<void(const QString&)> onChanged)
{
    if (!control || !onChanged)
        return false;
    // Checked first so that a control without the signal gets no relay and the call answers false.
    if (control->metaObject()->indexOfSignal("propertyChanged(QString)") < 0)
        return false;
    // The relay lives under the context (or the control) and so goes with it; a signature connect
    // works for any control class.
    auto* relay = new PropertyChangeRelay(std::move(onChanged), context ? context : control);
    // The relay also goes when the control does, even if the context lives on.
    QObject::connect(control, &QObject::destroyed, relay, &QObject::deleteLater);
    // The result is whether Qt made the connection.
    return QObject::connect(control, SIGNAL(propertyChanged(QString)), relay, SLOT(relay(QString)));
}

} // namespace ql::forms

#include "propertybag.moc"
