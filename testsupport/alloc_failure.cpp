/*
 * Replaces every global operator new and delete form so that allocations on one thread can be made
 * to fail on demand. FailAllocations arms the thread_local budget and its destructor disarms it.
 * While it is armed, each allocation first asks refuseThis, which lets a set number through and
 * then refuses. A refusal throws bad_alloc, or returns nullptr from the nothrow forms. Memory
 * comes from malloc or aligned_alloc and goes back through free, or, in sanitizer builds, from the
 * sanitizer's matching operators.
 */
#include "testsupport/alloc_failure.h"

#include <cstdlib>
#include <new>

#ifdef QL_ALLOC_FORWARD_TO_ASAN
// AddressSanitizer's own operators, renamed when the library is built (testsupport/CMakeLists.txt):
// memory comes from the sanitizer's allocator marked as new or new[] memory, so that a new[]
// freed with delete is still reported while this library decides which allocations fail.
extern "C" {
void* ql_asan_new(std::size_t bytes);
void* ql_asan_new_array(std::size_t bytes);
void* ql_asan_new_aligned(std::size_t bytes, std::align_val_t alignment);
void* ql_asan_new_array_aligned(std::size_t bytes, std::align_val_t alignment);
void ql_asan_delete(void* p) noexcept;
void ql_asan_delete_array(void* p) noexcept;
void ql_asan_delete_sized(void* p, std::size_t bytes) noexcept;
void ql_asan_delete_array_sized(void* p, std::size_t bytes) noexcept;
void ql_asan_delete_aligned(void* p, std::align_val_t alignment) noexcept;
void ql_asan_delete_array_aligned(void* p, std::align_val_t alignment) noexcept;
void ql_asan_delete_sized_aligned(void* p, std::size_t bytes, std::align_val_t alignment) noexcept;
void ql_asan_delete_array_sized_aligned(void* p, std::size_t bytes, std::align_val_t alignment) noexcept;
}
#endif

namespace {

// The budget of one thread. left counts the allocations still allowed, made counts those that
// succeeded in the scope, and refused stays set once any allocation was refused.
struct ThreadBudget {
    bool active = false;
    ql::test::Refusal refusal = ql::test::Refusal::ThisAndLater;
    uint64_t left = 0;
    uint64_t made = 0;
    bool refused = false;
};
// Being thread_local, a scope on one thread never refuses another thread's allocations.
thread_local ThreadBudget t_budget;

// Whether this allocation is one the scope refuses.
bool refuseThis()
{
    ThreadBudget& budget = t_budget;
    // After the first refusal, ThisOnly lets every later allocation through. Under ThisAndLater,
    // left stays 0, so each later one is refused too. With allowed 2, left goes 2→1→0 and the
    // third allocation is refused.
    if (!budget.active || (budget.refusal == ql::test::Refusal::ThisOnly && budget.refused))
        return false;
    if (budget.left == 0) {
        budget.refused = true;
        return true;
    }
    --budget.left;
    return false;
}

// The memory itself, once the scope let the allocation through. An alignment of 0 asks for the
// allocator's own.
void* obtain(std::size_t bytes, std::size_t alignment, bool array)
{
#ifdef QL_ALLOC_FORWARD_TO_ASAN
    const auto aligned = std::align_val_t(alignment);
    if (array)
        return alignment ? ql_asan_new_array_aligned(bytes, aligned) : ql_asan_new_array(bytes);
    return alignment ? ql_asan_new_aligned(bytes, aligned) : ql_asan_new(bytes);
#else
    (void)array;
    for (;;) {
        // aligned_alloc wants a whole number of alignments.
        const std::size_t rounded = alignment ? ((bytes ? bytes : 1) + alignment - 1) / alignment * alignment : 0;
        void* p = alignment ? std::aligned_alloc(alignment, rounded) : std::malloc(bytes ? bytes : 1);
        if (p)
            return p;
        // A real shortage: the program's new_handler may free some memory, as with the library's new.
        const std::new_handler handler = std::get_new_handler();
        // With no handler installed the shortage is final; otherwise the handler runs and the loop
        // retries.
        if (!handler)
            throw std::bad_alloc();
        handler();
    }
#endif
}

void* allocate(std::size_t bytes, std::size_t alignment, bool array)
{
    if (refuseThis())
        throw std::bad_alloc();
    void* p = obtain(bytes, alignment, array);
    // Counted only once the memory is obtained, so made excludes refused allocations and ones the
    // allocator threw on.
    if (t_budget.active)
        ++t_budget.made;
    return p;
}

// Any exception turns into nullptr, whether a refusal, a real shortage or one thrown by a
// new_handler.
void* allocateOrNull(std::size_t bytes, std::size_t alignment, bool array) noexcept
{
    try {
        return allocate(bytes, alignment, array);
    } catch (...) {
        return nullptr;
    }
}

// Each delete meets its own new: the sanitizer's matching operator, or free throughout.
void release(void* p, std::size_t bytes, std::size_t alignment, bool array) noexcept
{
#ifdef QL_ALLOC_FORWARD_TO_ASAN
    const auto aligned = std::align_val_t(alignment);
    // A zero bytes or alignment means the delete form did not pass it, so this picks the sanitizer
    // operator with exactly the arguments the caller gave.
    if (bytes && alignment)
        array ? ql_asan_delete_array_sized_aligned(p, bytes, aligned) : ql_asan_delete_sized_aligned(p, bytes, aligned);
    else if (bytes)
        array ? ql_asan_delete_array_sized(p, bytes) : ql_asan_delete_sized(p, bytes);
    else if (alignment)
        array ? ql_asan_delete_array_aligned(p, aligned) : ql_asan_delete_aligned(p, aligned);
    else
        array ? ql_asan_delete_array(p) : ql_asan_delete(p);
#else
    (void)bytes, (void)alignment, (void)array;
    // free matches both malloc and aligned_alloc, so the size, alignment and array form need no
    // pairing here.
    std::free(p);
#endif
}

std::size_t alignmentOf(std::align_val_t alignment) { return static_cast<std::size_t>(alignment); }

} // namespace

namespace ql::test {

// Overwrites the whole budget, clearing made and refused from any earlier scope.
FailAllocations::FailAllocations(uint64_t allowed, Refusal refusal) { t_budget = {true, refusal, allowed, 0, false}; }
FailAllocations::~FailAllocations() { t_budget.active = false; }
bool FailAllocations::refused() const { return t_budget.refused; }
uint64_t FailAllocations::made() const { return t_budget.made; }

} // namespace ql::test

// Every form, aligned ones included.
void* operator new(std::size_t bytes) { return allocate(bytes, 0, false); }
// Array and nothrow forms differ only in the array flag and in turning exceptions into nullptr.
void* operator new[](std::size_t bytes) { return allocate(bytes, 0, true); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return allocateOrNull(bytes, 0, false); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return allocateOrNull(bytes, 0, true); }
void* operator new(std::size_t bytes, std::align_val_t a) { return allocate(bytes, alignmentOf(a), false); }
void* operator new[](std::size_t bytes, std::align_val_t a) { return allocate(bytes, alignmentOf(a), true); }
void* operator new(std::size_t bytes, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocateOrNull(bytes, alignmentOf(a), false);
}
void* operator new[](std::size_t bytes, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocateOrNull(bytes, alignmentOf(a), true);
}
// Deletes never consult the budget: freeing works the same inside and outside a scope.
void operator delete(void* p) noexcept { release(p, 0, 0, false); }
void operator delete[](void* p) noexcept { release(p, 0, 0, true); }
void operator delete(void* p, std::size_t bytes) noexcept { release(p, bytes, 0, false); }
void operator delete[](void* p, std::size_t bytes) noexcept { release(p, bytes, 0, true); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p, 0, 0, false); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p, 0, 0, true); }
void operator delete(void* p, std::align_val_t a) noexcept { release(p, 0, alignmentOf(a), false); }
void operator delete[](void* p, std::align_val_t a) noexcept { release(p, 0, alignmentOf(a), true); }
void operator delete(void* p, std::size_t bytes, std::align_val_t a) noexcept { release(p, bytes, alignmentOf(a), false); }
void operator delete[](void* p, std::size_t bytes, std::align_val_t a) noexcept
{
    release(p, bytes, alignmentOf(a), true);
}
void operator delete(void* p, std::align_val_t a, const std::nothrow_t&) noexcept { release(p, 0, alignmentOf(a), false); }
void operator delete[](void* p, std::align_val_t a, const std::nothrow_t&) noexcept
{
    release(p, 0, alignmentOf(a), true);
}
