#pragma once
// Symbols of libQL_MoviePlayControl that other modules may use; the build hides everything else.
#define QLMPC_API __attribute__((visibility("default")))
