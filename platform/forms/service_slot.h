#pragma once
// One replaceable service of the forms layer: the one a caller installed, else the built-in one.
// For the GUI thread; the installer keeps ownership of what it installs.
#include <utility>

namespace ql::forms {

template <class Service, class Builtin>
class ServiceSlot {
public:
    Service& get() { return m_installed ? *m_installed : m_builtin; }
    // nullptr restores the built-in service; answers the one installed before.
    Service* install(Service* service) { return std::exchange(m_installed, service); }

private:
    Builtin m_builtin;
    Service* m_installed = nullptr;
};

} // namespace ql::forms
