#include "testsupport/alloc_failure.h"

#include <cstdlib>
#include <new>

namespace {

struct ThreadBudget {
    bool active = false;
    ql::test::Refusal refusal = ql::test::Refusal::ThisAndLater;
    uint64_t left = 0;
    uint64_t made = 0;
    bool refused = false;
};
thread_local ThreadBudget t_budget;

// Whether this allocation is one the scope refuses.
bool refuseThis()
{
    ThreadBudget& budget = t_budget;
    if (!budget.active || (budget.refusal == ql::test::Refusal::ThisOnly && budget.refused))
        return false;
    if (budget.left == 0) {
        budget.refused = true;
        return true;
    }
    --budget.left;
    return false;
}

// An alignment of 0 asks for malloc's own.
void* allocate(std::size_t bytes, std::size_t alignment)
{
    if (refuseThis())
        throw std::bad_alloc();
    for (;;) {
        // aligned_alloc wants a whole number of alignments.
        const std::size_t rounded = alignment ? ((bytes ? bytes : 1) + alignment - 1) / alignment * alignment : 0;
        void* p = alignment ? std::aligned_alloc(alignment, rounded) : std::malloc(bytes ? bytes : 1);
        if (p) {
            if (t_budget.active)
                ++t_budget.made;
            return p;
        }
        // A real shortage: the program's new_handler may free some memory, as with the library's new.
        const std::new_handler handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        handler();
    }
}

void* allocateOrNull(std::size_t bytes, std::size_t alignment) noexcept
{
    try {
        return allocate(bytes, alignment);
    } catch (...) {
        return nullptr;
    }
}

std::size_t alignmentOf(std::align_val_t alignment) { return static_cast<std::size_t>(alignment); }

} // namespace

namespace ql::test {

FailAllocations::FailAllocations(uint64_t allowed, Refusal refusal) { t_budget = {true, refusal, allowed, 0, false}; }
FailAllocations::~FailAllocations() { t_budget.active = false; }
bool FailAllocations::refused() const { return t_budget.refused; }
uint64_t FailAllocations::made() const { return t_budget.made; }

} // namespace ql::test

// Every form, aligned ones included, so that each new meets its own delete (malloc or
// aligned_alloc, then free, throughout).
void* operator new(std::size_t bytes) { return allocate(bytes, 0); }
void* operator new[](std::size_t bytes) { return allocate(bytes, 0); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return allocateOrNull(bytes, 0); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return allocateOrNull(bytes, 0); }
void* operator new(std::size_t bytes, std::align_val_t a) { return allocate(bytes, alignmentOf(a)); }
void* operator new[](std::size_t bytes, std::align_val_t a) { return allocate(bytes, alignmentOf(a)); }
void* operator new(std::size_t bytes, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocateOrNull(bytes, alignmentOf(a));
}
void* operator new[](std::size_t bytes, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocateOrNull(bytes, alignmentOf(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
