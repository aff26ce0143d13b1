#pragma once
// Symbols of libqlKvdDataControl that other modules may use; the build hides everything else.
#define QLKVD_API __attribute__((visibility("default")))
