#pragma once
// C++ symbols of libqlMovies that other modules use. The build hides everything else.
#define QLM_API __attribute__((visibility("default")))
