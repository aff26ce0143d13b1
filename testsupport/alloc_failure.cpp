#include "testsupport/alloc_failure.h"

#include <cstdlib>
#include <new>

namespace {

struct ThreadBudget {
    bool active = false;
    uint64_t left = 0;
    uint64_t made = 0;
    bool refused = false;
};
thread_local ThreadBudget t_budget;

void* allocate(std::size_t bytes)
{
    ThreadBudget& budget = t_budget;
    if (budget.active) {
        if (budget.left == 0) {
            budget.refused = true;
            return nullptr;
        }
        --budget.left;
        ++budget.made;
    }
    return std::malloc(bytes ? bytes : 1);
}

} // namespace

namespace ql::test {

FailAllocations::FailAllocations(uint64_t allowed) { t_budget = {true, allowed, 0, false}; }
FailAllocations::~FailAllocations() { t_budget.active = false; }
bool FailAllocations::refused() const { return t_budget.refused; }
uint64_t FailAllocations::made() const { return t_budget.made; }

} // namespace ql::test

// Every non-aligned form, so that each new meets its own delete (malloc / free throughout).
void* operator new(std::size_t bytes)
{
    if (void* p = allocate(bytes))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t bytes)
{
    if (void* p = allocate(bytes))
        return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return allocate(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return allocate(bytes); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
