#pragma once
// Process-lifetime state (handle tables, registries, the graphs' sets, thread pools, the debug
// sink): made on first use and never destroyed. Programs and scripts often leave with objects
// still open, and exit then runs the static destructors of every library in an order nobody
// controls; an object released by one of them would find a registry it uses already gone. Such
// state therefore outlives every static destructor, and the libraries that hold it are never
// unmapped (they are linked with -z nodelete, see ql_process_lifetime in cmake/QlLinkage.cmake).
//
//   Table& table() { static ql::NeverDestroyed<Table> t; return *t; }
//
// A library that is meant to be unloaded keeps no such state: its statics go at unload, and their
// destructors must leave nothing that could call back into it.
#include <new>
#include <type_traits>
#include <utility>

namespace ql {

template <class T>
class NeverDestroyed {
public:
    template <class... Args>
    explicit NeverDestroyed(Args&&... args)
    {
        ::new (static_cast<void*>(m_storage)) T(std::forward<Args>(args)...);
    }
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;
    // Trivial: no exit handler is registered for it.
    ~NeverDestroyed() = default;

    T& get() { return *std::launder(reinterpret_cast<T*>(m_storage)); }
    const T& get() const { return *std::launder(reinterpret_cast<const T*>(m_storage)); }
    T& operator*() { return get(); }
    const T& operator*() const { return get(); }
    T* operator->() { return &get(); }
    const T* operator->() const { return &get(); }

private:
    alignas(T) unsigned char m_storage[sizeof(T)];
};

namespace detail {
struct WithDestructor {
    ~WithDestructor();
};
static_assert(std::is_trivially_destructible_v<NeverDestroyed<WithDestructor>>);
} // namespace detail

} // namespace ql
