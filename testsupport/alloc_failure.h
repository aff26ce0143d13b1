#pragma once
// Makes allocations through operator new fail on the calling thread, to show that an out-of-memory
// inside a plain export comes back as the export's failure value instead of an exception.
// Linking qltestsupport_allocfail replaces the global operator new / delete of the test program
// (and so of the libraries it loads); outside a FailAllocations scope they are malloc and free,
// and in sanitizer builds the sanitizer's own operators, which still pair each new with its delete.
#include <algorithm>
#include <cstdint>

namespace ql::test {

// Which allocations fail once the allowed ones are made: the next and all later ones (memory
// stays short), or only the next (a passing shortage: the failure path itself may allocate).
enum class Refusal { ThisAndLater, ThisOnly };

class FailAllocations {
public:
    // The first `allowed` allocations of this thread succeed, then the next one (and, unless
    // `refusal` is ThisOnly, every later one) throws bad_alloc.
    explicit FailAllocations(uint64_t allowed = 0, Refusal refusal = Refusal::ThisAndLater);
    ~FailAllocations();
    FailAllocations(const FailAllocations&) = delete;
    FailAllocations& operator=(const FailAllocations&) = delete;

    // Whether an allocation was refused in this scope, and how many were made.
    bool refused() const;
    uint64_t made() const;
};

// Runs call() once freely, then again with its k-th allocation (and, unless `refusal` is ThisOnly,
// every later one) failing, for each k below the count of the free run, or, when the call makes
// more than maxRuns allocations, for maxRuns values of k spread evenly over them. check(result,
// refused) sees each result outside the failing scope and must leave things as the next call
// expects them. Answers the number of allocations of the free run.
template <class Call, class Check>
uint64_t failEachAllocation(Call call, Check check, uint64_t maxRuns = 200, Refusal refusal = Refusal::ThisAndLater)
{
    uint64_t total = 0;
    auto result = [&] {
        FailAllocations scope(~uint64_t{0});
        auto r = call();
        total = scope.made();
        return r;
    }();
    check(result, false);
    const uint64_t runs = std::min(total, maxRuns);
    for (uint64_t i = 0; i < runs; ++i) {
        bool refused = false;
        auto failed = [&] {
            FailAllocations scope(i * total / runs, refusal);
            auto r = call();
            refused = scope.refused();
            return r;
        }();
        check(failed, refused);
    }
    return total;
}

// failEachAllocation with a lasting shortage, then with a passing one (where the failure path has
// memory again, and a call may get over the failure): check(result, refused, refusal). Answers
// the number of allocations of the free run.
template <class Call, class Check>
uint64_t failEachAllocationEitherWay(Call call, Check check, uint64_t maxRuns = 200)
{
    uint64_t total = 0;
    for (const Refusal refusal : {Refusal::ThisAndLater, Refusal::ThisOnly})
        total = failEachAllocation(
            call, [&](const auto& result, bool refused) { check(result, refused, refusal); }, maxRuns, refusal);
    return total;
}

} // namespace ql::test
