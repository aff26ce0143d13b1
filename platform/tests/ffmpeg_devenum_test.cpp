// The system device enumerator's video compressor category: the platform's encoders in table
// order, registry classes with a category line after them, monikers that bind to the filter and
// to a property bag with its friendly name.
#include <gtest/gtest.h>

#include "platform/com/registry.h"
#include "platform/media/devenum.h"
#include "platform/tests/ffmpeg_testutil.h"

namespace {

using namespace qltest::media;

// Two ids that differ only in their last byte: the first is registered in the video compressor
// category, the second is given itself as its category.
constexpr CLSID kRegisteredCompressor{0x5C0E7A11, 0x4D2B, 0x4F60, {0x8A, 0x93, 0x1E, 0x6B, 0x2C, 0x70, 0xD4, 0x01}};
constexpr CLSID kOtherCategory{0x5C0E7A11, 0x4D2B, 0x4F60, {0x8A, 0x93, 0x1E, 0x6B, 0x2C, 0x70, 0xD4, 0x02}};

// Reads FriendlyName from the moniker's property bag as a BSTR, returning marker strings instead
// of failing, so a compared name list shows which step broke.
std::string friendlyName(IMoniker* moniker)
{
    ComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IPropertyBag::iid, bag.putVoid())))
        return "<no bag>";
    VARIANT v;
    VariantInit(&v);
    if (FAILED(bag->Read(u"FriendlyName", &v, nullptr)) || v.vt != VT_BSTR)
        return "<no name>";
    std::string name = ql::utf16ToUtf8(v.bstrVal);
    VariantClear(&v);
    return name;
}

// Collects every moniker of the video compressor category; result, when given, receives
// CreateClassEnumerator's status. Any status but S_OK, including S_FALSE for an empty category,
// yields an empty list.
std::vector<ComPtr<IMoniker>> compressors(HRESULT* result = nullptr)
{
    std::vector<ComPtr<IMoniker>> list;
    auto devices = create<ICreateDevEnum>(CLSID_SystemDeviceEnum);
    EXPECT_TRUE(devices);
    if (!devices)
        return list;
    ComPtr<IEnumMoniker> e;
    const HRESULT hr = devices->CreateClassEnumerator(CLSID_VideoCompressorCategory, e.put(), 0);
    if (result)
        *result = hr;
    if (hr != S_OK)
        return list;
    IMoniker* m = nullptr;
    ULONG n = 0;
    // Each moniker from Next comes with a reference the caller owns, so it is adopted rather than
    // copied.
    while (e->Next(1, &m, &n) == S_OK && n == 1)
        list.push_back(ComPtr<IMoniker>::adopt(m));
    return list;
}

TEST(DeviceEnumTest, VideoCompressorsAreThePlatformEncodersThenRegisteredOnes)
{
    ScratchFolder scratch;
    std::vector<std::string> names;
    for (auto& m : compressors())
        names.push_back(friendlyName(m.get()));
    const std::vector<std::string> system = {"Huffyuv", "DV Video Encoder", "MJPEG Compressor"};
    EXPECT_EQ(names, system);

    // A class with the category line joins after them; one of another category does not.
    ql::ClassRegistry registry({scratch.path() + "/registry"});
    // Listing succeeds even though the module path does not exist.
    ql::ClassRecord record;
    record.clsid = kRegisteredCompressor;
    record.name = "Test Compressor";
    record.modulePath = "/nonexistent/libtest.so";
    record.extras = {{"FilterCategory", ql::guidToString(CLSID_VideoCompressorCategory)}};
    ASSERT_EQ(registry.write(record), S_OK);
    // The same record is reused with its category set to its own id, so it must stay out of the
    // list.
    record.clsid = kOtherCategory;
    record.name = "Other Category";
    record.extras = {{"FilterCategory", ql::guidToString(kOtherCategory)}};
    ASSERT_EQ(registry.write(record), S_OK);
    names.clear();
    for (auto& m : compressors())
        names.push_back(friendlyName(m.get()));
    std::vector<std::string> expected = system;
    expected.push_back("Test Compressor");
    EXPECT_EQ(names, expected);
}

TEST(DeviceEnumTest, MonikerBindsTheFilterAndItsPropertyBag)
{
    ScratchFolder scratch;
    auto list = compressors();
    ASSERT_FALSE(list.empty());
    ComPtr<IBaseFilter> filter;
    // The first moniker is Huffyuv, the first platform encoder, and binding it creates the filter
    // itself.
    ASSERT_EQ(list[0]->BindToObject(nullptr, nullptr, IBaseFilter::iid, filter.putVoid()), S_OK);
    CLSID clsid{};
    ComPtr<IPersist> persist;
    ASSERT_EQ(filter.as(&persist), S_OK);
    ASSERT_EQ(persist->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(clsid == CLSID_HuffyuvEncoder);
    ComPtr<IAMVideoCompression> compression;
    EXPECT_EQ(filter.as(&compression), S_OK);

    ComPtr<IPropertyBag> bag;
    ASSERT_EQ(list[0]->BindToStorage(nullptr, nullptr, IPropertyBag::iid, bag.putVoid()), S_OK);
    VARIANT v;
    VariantInit(&v);
    // Reading an absent property fails with E_INVALIDARG and leaves the variant empty.
    EXPECT_EQ(bag->Read(u"Description", &v, nullptr), E_INVALIDARG) << "only the friendly name is kept";
    EXPECT_EQ(v.vt, VT_EMPTY);
    ASSERT_EQ(bag->Read(u"CLSID", &v, nullptr), S_OK);
    EXPECT_EQ(ql::utf16ToUtf8(v.bstrVal), ql::guidToString(CLSID_HuffyuvEncoder));
    VariantClear(&v);
    // The bag refuses writes.
    EXPECT_EQ(bag->Write(u"FriendlyName", &v), E_ACCESSDENIED);

    // Other categories are empty.
    auto devices = create<ICreateDevEnum>(CLSID_SystemDeviceEnum);
    ComPtr<IEnumMoniker> none;
    // An empty category answers S_FALSE and hands back no enumerator.
    EXPECT_EQ(devices->CreateClassEnumerator(kOtherCategory, none.put(), 0), S_FALSE);
    EXPECT_FALSE(none);
}

}  // namespace
