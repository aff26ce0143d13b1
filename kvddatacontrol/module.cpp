// The server's class table and its four exports. Every factory accepts an outer object.
#include "kvddatacontrol/helpers.h"
#include "kvddatacontrol/wrappers.h"
#include "platform/com/module.h"

namespace ql::kvd {

namespace {

// The three later classes name the type library and are marked programmable.
const char* const kProgrammableExtras[] = {"Programmable=", "TypeLib={CDCF74BF-B99F-419F-92E0-DDCA51CCA3AE}"};

// Threading model shared by the twelve entries built with KVD_CLASS.
constexpr const char* kBoth = "both";
// Threading model for the three entries built with KVD_LATER_CLASS.
constexpr const char* kApartment = "Apartment";

// The versioned ProgID is made by pasting ".1" onto the ProgId argument, so ProgId must be a
// string literal. For example, "QlKvdDataControl.qlKvdData" becomes
// "QlKvdDataControl.qlKvdData.1". CLSID_##Class needs a CLSID_ constant spelled exactly like the
// class token.
#define KVD_CLASS(Class, Name, ProgId, Create)                                                     \
    ClassEntry{.clsid = CLSID_##Class, .name = Name, .progId = ProgId ".1", .versionIndependentProgId = ProgId, \
               .threadingModel = kBoth, .create = Create, .aggregation = Aggregation::Allow}
// Unlike KVD_CLASS, this macro takes the versioned ProgID as its own argument, so named constants
// such as kKvdMouseHandlerProgId work here. The display name comes from stringizing the class
// token, so qlKvdRenderer gives "qlKvdRenderer Class". extraCount must stay equal to the element
// count of kProgrammableExtras.
#define KVD_LATER_CLASS(Class, ProgId, VersionedProgId, Create)                                    \
    ClassEntry{.clsid = CLSID_##Class, .name = #Class " Class", .progId = VersionedProgId,           \
               .versionIndependentProgId = ProgId, .threadingModel = kApartment, .create = Create,   \
               .aggregation = Aggregation::Allow, .extras = kProgrammableExtras, .extraCount = 2}

// Each entry pairs a CLSID with one of the createXObject factories. Every entry is built by a
// macro that sets Aggregation::Allow.
const ClassEntry kClasses[] = {
    KVD_CLASS(qlKvdData, "2D-KVD データ クラス", "QlKvdDataControl.qlKvdData", &createDataObject),
    KVD_CLASS(qlKvdObjects, "2D-KVD オブジェクト コレクション", "QlKvdDataControl.qlKvdObjects", &createObjectsObject),
    KVD_CLASS(qlKvdTracer, "2D-KVD トレーサ クラス", "QlKvdDataControl.qlKvdTracer", &createTracerObject),
    KVD_CLASS(qlKvdFixPoint, "2D-KVD 固定点クラス", "QlKvdDataControl.qlKvdFixPoint", &createFixPointObject),
    KVD_CLASS(qlKvdStick, "2D-KVD 線分クラス", "QlKvdDataControl.qlKvdStick", &createStickObject),
    KVD_CLASS(qlKvdAngle, "2D-KVD 二辺挟角クラス", "QlKvdDataControl.qlKvdAngle", &createAngleObject),
    KVD_CLASS(qlKvdGraph, "2D-KVD グラフ クラス", "QlKvdDataControl.qlKvdGraph", &createGraphObject),
    KVD_CLASS(qlKvdGraphs, "2D-KVD グラフ コレクション", "QlKvdDataControl.qlKvdGraphs", &createGraphsObject),
    KVD_CLASS(qlKvdHelper, "2D-KVD ヘルパー クラス", "QlKvdDataControl.qlKvdHelper", &createHelperObject),
    KVD_CLASS(qlKvdRegion, "2D-KVD 追跡領域クラス", "QlKvdDataControl.qlKvdRegion", &createRegionObject),
    KVD_CLASS(qlKvdRegions, "2D-KVD 追跡領域コレクション", "QlKvdDataControl.qlKvdRegions", &createRegionsObject),
    KVD_CLASS(KvdDrawHelper, "2D-KVD グラフ ヘルパー クラス", "QlKvdDataControl.KvdDrawHelper", &createDrawHelperObject),
    KVD_LATER_CLASS(qlKvdGridHelper, "qlKvdDataControl.qlKvdGridHelper", "qlKvdDataControl.qlKvdGridHelper.1",
                    &createGridHelperObject),
    KVD_LATER_CLASS(qlKvdRenderer, "qlKvdDataControl.qlKvdRenderer", "qlKvdDataControl.qlKvdRenderer.1",
                    &createRendererObject),
    KVD_LATER_CLASS(qlKvdMouseHandler7_TracerSelect, kKvdMouseHandlerProgId, kKvdMouseHandlerVersionedProgId,
                    &createMouseHandlerObject),
};

} // namespace

} // namespace ql::kvd

// kClasses is the only data handed to the export macro, so a class has to appear in this table to
// be reachable through the exports.
QL_COM_MODULE_EXPORTS(ql::kvd::kClasses)
