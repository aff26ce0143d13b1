/*
 * Shared NaN and pi constants, a catalogue giving item and object type GUIDs their display names,
 * and cKvdItem, whose GUID, name, public flag and per-frame doubles live in a heap Record behind a
 * unique_ptr. The constructor takes the name from the catalogue and starts every value as NaN.
 * cKvdObject later shifts and resizes the series through Refit.
 */
#include "kvddata/kvditem.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "kvddata/itemids.h"

// Declared exported in kvdtypes.h.
const double KVD_VALUE_NAN = std::bit_cast<double>(uint64_t(0x7FF8000000000000));
// atan2(1, 1) is pi/4, so this is pi.
const double KVD_VALUE_PI = 4.0 * std::atan2(1.0, 1.0);

namespace kvd {

namespace {

struct CatalogueEntry {
    GUID id;
    const char* name;
};

// Looked up by a linear search in which the first match wins. The first four entries are object
// types; the rest are items.
const CatalogueEntry kCatalogue[] = {
    {kvdTypeTracer, "Tracer"},
    {kvdTypeFixPoint, "FixPoint"},
    {kvdTypeStick, "Stick"},
    {kvdTypeAngle, "Angle"},
    {kvdItemElapsedTime, "経過時間"},
    {kvdItemPixelX, "Ｘ座標（ピクセル）"},
    {kvdItemPixelY, "Ｙ座標（ピクセル）"},
    {kvdItemScaledX, "Ｘ座標"},
    {kvdItemScaledY, "Ｙ座標"},
    {kvdItemDistance, "移動距離"},
    {kvdItemSpeed, "移動速度"},
    {kvdItemAcceleration, "移動加速度"},
    {kvdItemCumulativeDistance, "移動距離積算"},
    {kvdItemDirection, "Ｘ軸角度"},
    {kvdItemTurn, "角度"},
    {kvdItemAngularVelocity, "角速度"},
    {kvdItemAngularAcceleration, "角加速度"},
    {kvdItemSquaredDistance, "二乗距離"},
    {kvdItemLuminanceSum, "輝度積算(ROI)"},
    {kvdItemStickLength, "２点間距離"},
    {kvdItemStickStretch, "２点間伸縮"},
    {kvdItemStretchVelocity, "伸縮速度"},
    {kvdItemStretchAcceleration, "伸縮加速度"},
    {kvdItemRotation, "回転角"},
    {kvdItemRotationVelocity, "回転角速度"},
    {kvdItemRotationAcceleration, "回転角加速度"},
    {kvdItemDeltaX, "⊿Ｘ"},
    {kvdItemDeltaY, "⊿Ｙ"},
    {kvdItemDeltaXSum, "⊿Ｘ積算"},
    {kvdItemDeltaYSum, "⊿Ｙ積算"},
    {kvdItemDeltaXVelocity, "⊿Ｘ速度"},
    {kvdItemDeltaYVelocity, "⊿Ｙ速度"},
    {kvdItemDeltaXAcceleration, "⊿Ｘ加速度"},
    {kvdItemDeltaYAcceleration, "⊿Ｙ加速度"},
    {kvdItemAngle180, "角度（±１８０）"},
    {kvdItemAngle360, "角度（３６０）"},
    {kvdItemCentroidX, "重心x座標"},
    {kvdItemCentroidY, "重心y座標"},};

} // namespace

const char* itemCatalogueName(const GUID& id)
{
    for (const CatalogueEntry& entry : kCatalogue)
        if (entry.id == id)
            return entry.name;
    // A string literal, so the returned pointer stays valid for the whole program, just like the
    // catalogue names.
    return "";
}

} // namespace kvd

struct cKvdItem::Record {
    GUID id;
    std::string name;
    std::vector<double> values;
    bool isPublic = true;
};

cKvdItem::cKvdItem(const GUID& id, uint32_t count, bool isPublic)
    : m_record(std::make_unique<Record>())
{
    m_record->id = id;
    m_record->name = kvd::itemCatalogueName(id);
    m_record->values.assign(count, KVD_VALUE_NAN);
    m_record->isPublic = isPublic;
}

cKvdItem::~cKvdItem() = default;

const GUID& cKvdItem::GetID() const
{
    return m_record->id;
}

const char* cKvdItem::GetName() const
{
    return m_record->name.c_str();
}

bool cKvdItem::IsPublic() const
{
    return m_record->isPublic;
}

double* cKvdItem::GetValuePtr()
{
    // An empty series answers null rather than the data() of an empty vector.
    return m_record->values.empty() ? nullptr : m_record->values.data();
}

const double* cKvdItem::GetValuePtr() const
{
    return m_record->values.empty() ? nullptr : m_record->values.data();
}

uint32_t cKvdItem::GetValueCount() const
{
    return static_cast<uint32_t>(m_record->values.size());
}

void cKvdItem::Fill(double value)
{
    std::fill(m_record->values.begin(), m_record->values.end(), value);
}

void cKvdItem::Refit(uint32_t first, uint32_t count)
{
    std::vector<double>& values = m_record->values;
    if (count > values.size()) {
        // Grow first (the only step that can fail), then move.
        values.resize(count, KVD_VALUE_NAN);
    }
    // With first 0 only the final resize acts. With size 10, first 3 and count 5, values 3 to 7
    // move to 0 to 4 and the resize drops the rest. With size 4, first 2 and count 6, the grow
    // leaves 6 values, values 2 to 5 move down, and 4 and 5 become NaN again. A first at or past
    // the size keeps nothing.
    if (first > 0) {
        const size_t kept = first < values.size() ? std::min<size_t>(values.size() - first, count) : 0;
        std::copy(values.begin() + first, values.begin() + first + kept, values.begin());
        std::fill(values.begin() + kept, values.begin() + std::min<size_t>(count, values.size()),
                  KVD_VALUE_NAN);
    }
    values.resize(count, KVD_VALUE_NAN);
}
