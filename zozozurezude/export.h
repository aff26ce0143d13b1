#pragma once
// Symbols of libQL_ZozoZurezude that other modules may use; the build hides everything else.
#define QLZZ_API __attribute__((visibility("default")))
