#pragma once
// Classes and values of libKvdData that other modules use. The build hides everything else.
#define KVDDATA_API __attribute__((visibility("default")))
