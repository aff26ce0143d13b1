#pragma once
// What a script finds on a control through Qt's meta-object system alone: its properties, its
// invokable methods, its signals (the events) and its named children.
#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaProperty>
#include <QObject>

#include <initializer_list>

namespace qltest {

struct ReachableNames {
    std::initializer_list<const char*> properties = {}; // readable
    std::initializer_list<const char*> writable = {};   // properties a script also sets
    std::initializer_list<const char*> methods = {};    // Q_INVOKABLE (or slots), any signature
    std::initializer_list<const char*> events = {};     // signals
    std::initializer_list<const char*> children = {};   // object names of descendants
};

// A member function of that name and kind, in any overload.
inline bool hasMethod(const QMetaObject& meta, const char* name, QMetaMethod::MethodType kind)
{
    for (int i = 0; i < meta.methodCount(); ++i) {
        const QMetaMethod m = meta.method(i);
        const bool kindMatches =
            m.methodType() == kind || (kind == QMetaMethod::Method && m.methodType() == QMetaMethod::Slot);
        if (kindMatches && m.name() == name && m.access() == QMetaMethod::Public)
            return true;
    }
    return false;
}

// Everything but the children, which only an object has.
inline void expectReachableByName(const QMetaObject& meta, const ReachableNames& names)
{
    SCOPED_TRACE(meta.className());
    for (const char* p : names.properties) {
        const int index = meta.indexOfProperty(p);
        EXPECT_GE(index, 0) << "property " << p;
        if (index >= 0) {
            EXPECT_TRUE(meta.property(index).isReadable()) << "property " << p;
        }
    }
    for (const char* p : names.writable) {
        const int index = meta.indexOfProperty(p);
        EXPECT_GE(index, 0) << "property " << p;
        if (index >= 0) {
            EXPECT_TRUE(meta.property(index).isWritable()) << "property " << p;
        }
    }
    for (const char* m : names.methods)
        EXPECT_TRUE(hasMethod(meta, m, QMetaMethod::Method)) << "method " << m;
    for (const char* s : names.events)
        EXPECT_TRUE(hasMethod(meta, s, QMetaMethod::Signal)) << "signal " << s;
}

inline void expectReachableByName(const QObject& object, const ReachableNames& names)
{
    expectReachableByName(*object.metaObject(), names);
    SCOPED_TRACE(object.metaObject()->className());
    for (const char* c : names.children)
        EXPECT_TRUE(object.findChild<QObject*>(QString::fromLatin1(c))) << "child " << c;
}

} // namespace qltest
