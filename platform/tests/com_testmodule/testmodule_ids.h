#pragma once
// Identities of the test-only module's classes, shared by the module and the tests.
#include "platform/base/guid.h"

namespace comtest {

constexpr CLSID kBagClsid{0x92653fc2, 0x0073, 0x497b, {0x81, 0x14, 0x4b, 0x97, 0x6c, 0xfb, 0x5b, 0x73}};
constexpr CLSID kItemClsid{0x010fdccd, 0xcfce, 0x49ce, {0xa6, 0x59, 0x3b, 0x79, 0xf2, 0xaf, 0xe8, 0xff}};

constexpr const char* kBagProgId = "QlComTest.Bag.1";
constexpr const char* kBagIndependentProgId = "QlComTest.Bag";
constexpr const char* kItemProgId = "QlComTest.Item.1";
constexpr const char* kItemIndependentProgId = "QlComTest.Item";

// Registry lines the item class adds, as a filter adds its merit and pins.
constexpr const char* kItemExtras[] = {"Merit=0x00600000", "Pin0=Input", "Pin0.Type=video/any"};

} // namespace comtest
