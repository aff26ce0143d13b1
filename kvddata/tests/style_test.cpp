// Style files: the exact text written, new identities on reading, and the escapes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "kvddata/graph.h"
#include "kvddata/region.h"
#include "kvddata/stick.h"
#include "kvdtestutil.h"
#include "platform/text/encoding.h"

using kvdtest::addTracer;
using kvdtest::readBytes;
using kvdtest::writeBytes;

namespace {

// A set-up with a region, a tracer bound to it, a second tracer, a fix point, a stick, an angle and a graph.
void buildSetup(cKvdData& data)
{
    // Plain conditions with the argument 50. Nothing below sets the 640 by 480 scale and image
    // sizes or the seconds time unit that the first test expects in the header, so they come from
    // these conditions or the defaults.
    kvdtest::setPlainConditions(data, 50);
    data.SetDescription("歩行テンプレート");
    data.SetUnitScale("mm");
    // The region gets a shape through its Rect property. A region without one is left out of the
    // style file, as the indentation test shows.
    auto* region = new cKvdRegion(&data);
    region->SetName("領域");
    ASSERT_TRUE(region->SetProperty("Rect", "0, 0, 100, 100"));
    // Positions exist only at frames 12 and 13, and the range then starts at 10. The file writes a
    // single position under frame 10 with frame 12's point, and frame 13's point is not written.
    auto* a = addTracer(data, "膝", {{12, 40.5, 41.25}, {13, 1, 1}});
    a->SetNumberBegin(10);
    a->SetRegion(region);
    a->SetSize(16);
    // This tracer has no positions at all, so it is the one written with the position the test
    // expects for a tracer without any.
    auto* b = addTracer(data, "足首", {});
    // Initialize on a fix point only adds its items. SetPosition then stores its one fixed point
    // at frame 0 of its range, and the file writes it as PositionX and PositionY.
    auto* point = new cFixPoint(&data);
    ASSERT_TRUE(point->Initialize());
    point->SetName("床");
    point->SetPosition(0, 5.5, 470);
    auto* stick = new cStick(&data);
    // Both tracers are set before Initialize. The file refers to them by UUID, and reading maps
    // those UUIDs to the new objects.
    stick->SetTracer1(a);
    stick->SetTracer2(b);
    ASSERT_TRUE(stick->Initialize());
    stick->SetName("すね");
    auto* angle = new cAngle(&data);
    angle->SetTracer0(a);
    angle->SetTracer1(b);
    // A fix point can stand as one of an angle's tracers because cFixPoint derives from cTracer.
    angle->SetTracer2(point);
    ASSERT_TRUE(angle->Initialize());
    angle->SetName("膝角度");
    auto* graph = new cKvdGraph(&data);
    graph->SetName("線分 - ２点間距離");
    // The range is written as Min 0 and Max 80 in the graph element, which is the last element
    // before the closing tag.
    graph->SetRange(0, 80);
}

} // namespace

TEST(KvdStyleFile, WritesTheDocumentedText)
{
    kvdtest::TempDir dir;
    cKvdData data;
    buildSetup(data);
    const std::string path = dir.file("setup.xml");
    ASSERT_TRUE(data.SaveStyleFile(path.c_str()));
    const std::string bytes = readBytes(path);
    // The file is decoded as CP932, the code page its declaration names as shift_jis.
    const auto text = ql::cp932ToUtf8(bytes);
    ASSERT_TRUE(text.has_value());
    // Japanese text in CP932 is not valid UTF-8, so this shows that the file was not written as
    // UTF-8.
    EXPECT_FALSE(ql::isValidUtf8(bytes));
    // An rfind from position 0 can only match at the start, so a result of 0 means the text begins
    // with this header, with every line ending in CR LF.
    EXPECT_EQ(text->rfind("<?xml version=\"1.0\" encoding=\"shift_jis\"?>\r\n<kvdstyle version=\"1.0\">\r\n"
                          "<Description>歩行テンプレート</Description>\r\n<ScaleUnit>mm</ScaleUnit>\r\n"
                          "<TimeUnit>秒</TimeUnit>\r\n<ScaleWidth>640.000000</ScaleWidth>\r\n"
                          "<ScaleHeight>480.000000</ScaleHeight>\r\n<ImageWidth>640.000000</ImageWidth>\r\n"
                          "<ImageHeight>480.000000</ImageHeight>\r\n<OffsetX>0</OffsetX>\r\n"
                          "<OffsetY>0</OffsetY>\r\n<Top-Down>1</Top-Down>\r\n",
                          0),
              0u);
    // The region is reached through the tracer because its UUID is only known after buildSetup.
    // The colour is the region's default, since none is set.
    const auto* tracer = static_cast<const cTracer*>(data.Find("膝"));
    EXPECT_NE(text->find("<region>\r\n<UUID>" + ql::guidToPlainString(tracer->GetRegion()->GetUuid())
                         + "</UUID>\r\n<Name>領域</Name>\r\n<Color>16776960</Color>\r\n"
                           "<rect>0, 0, 100, 100</rect>\r\n</region>\r\n"),
              std::string::npos);
    // Size is the 16 set above, and scan radius, cutoff point, Locked and Subpixel keep their
    // defaults. The Region reference follows them.
    EXPECT_NE(text->find("<Size>16</Size>\r\n<ScanRadius>10</ScanRadius>\r\n<CutoffPoint>0.500000</CutoffPoint>"
                         "\r\n<Locked>0</Locked>\r\n<Subpixel>1</Subpixel>\r\n<Region>"),
              std::string::npos);
    // The first frame of the range with a position.
    EXPECT_NE(text->find("<Position>10, 40.500000, 41.250000</Position>\r\n</tracer>\r\n<tracer>"),
              std::string::npos);
    // A tracer without any position.
    EXPECT_NE(text->find("<Position>0, 30.000000, 30.000000</Position>"), std::string::npos);
    EXPECT_NE(text->find("<PositionX>5.500000</PositionX>\r\n<PositionY>470.000000</PositionY>"),
              std::string::npos);
    EXPECT_NE(text->find("<graph>\r\n<Name>線分 - ２点間距離</Name>\r\n<Min>0.000000</Min>\r\n"
                         "<Max>80.000000</Max>\r\n</graph>\r\n</kvdstyle>\r\n"),
              std::string::npos);
    // Order: regions, tracers, fix points, sticks, angles, graphs.
    EXPECT_LT(text->find("<region>"), text->find("<tracer>"));
    // The check compares each element kind with the one before it, pair by pair, to confirm the
    // fixed order.
    EXPECT_LT(text->find("<tracer>"), text->find("<fixpoint>"));
    EXPECT_LT(text->find("<fixpoint>"), text->find("<stick>"));
    EXPECT_LT(text->find("<stick>"), text->find("<angle>"));
    EXPECT_LT(text->find("<angle>"), text->find("<graph>"));
}

TEST(KvdStyleFile, ReadingGivesNewIdentitiesAndRemapsReferences)
{
    kvdtest::TempDir dir;
    cKvdData original;
    buildSetup(original);
    const std::string path = dir.file("setup.xml");
    ASSERT_TRUE(original.SaveStyleFile(path.c_str()));

    cKvdData data;
    // The target gets 100 frames before loading, because a tracer's arrays need frames and
    // cTracer::Initialize refuses zero. The loaded ranges below take all 100.
    ASSERT_TRUE(data.SetFrameCount(100));
    ASSERT_TRUE(data.LoadStyleFile(path.c_str()));
    EXPECT_STREQ(data.GetDescription(), "歩行テンプレート");
    EXPECT_EQ(data.GetImageWidth(), 640);
    // The five objects are two tracers, the fix point, the stick and the angle. The region and the
    // graph are counted in their own lists.
    ASSERT_EQ(data.GetObjects()->size(), 5u);
    ASSERT_EQ(data.GetRegions()->size(), 1u);
    ASSERT_EQ(data.GetGraphs()->size(), 1u);

    // dynamic_cast checks that each name came back as its own type.
    auto* knee = dynamic_cast<cTracer*>(data.Find("膝"));
    auto* ankle = dynamic_cast<cTracer*>(data.Find("足首"));
    auto* floor = dynamic_cast<cFixPoint*>(data.Find("床"));
    auto* shin = dynamic_cast<cStick*>(data.Find("すね"));
    auto* angle = dynamic_cast<cAngle*>(data.Find("膝角度"));
    ASSERT_TRUE(knee && ankle && floor && shin && angle);
    // No loaded object has a UUID that the original knows, so every identity was made anew.
    for (const cKvdObject* object : *data.GetObjects())
        EXPECT_EQ(original.Find(object->GetUuid()), nullptr) << object->GetName();
    EXPECT_NE(data.GetRegions()->front()->GetUuid(),
              original.GetRegions()->front()->GetUuid());
    // References read from the file point to the new objects: the knee's region and the tracers of
    // the stick and the angle.
    EXPECT_EQ(knee->GetRegion(), data.GetRegions()->front());
    EXPECT_EQ(shin->GetTracer1(), knee);
    EXPECT_EQ(shin->GetTracer2(), ankle);
    EXPECT_EQ(angle->GetTracer2(), floor);
    // The saved begin of 10 is not kept. Each loaded range covers frames 0 to 99 of the target.
    for (cTracer* tracer : {knee, ankle, static_cast<cTracer*>(floor)}) {
        EXPECT_EQ(tracer->GetNumberBegin(), 0);
        EXPECT_EQ(tracer->GetNumberEnd(), 99);
    }
    EXPECT_EQ(knee->GetSize(), 16);
    double x = 0, y = 0;
    // The single saved position reads back at frame 10, the frame it was written under.
    ASSERT_TRUE(knee->GetPosition(10, &x, &y));
    EXPECT_EQ(x, 40.5);
    // A fix point gives its one position at any frame of its range, here 42.
    ASSERT_TRUE(floor->GetPosition(42, &x, &y));
    EXPECT_EQ(y, 470.0);
    double lo = 0, hi = 0;
    data.GetGraphs()->front()->GetRange(&lo, &hi);
    EXPECT_EQ(hi, 80.0);

    // A second load adds a second set; taken names are numbered.
    ASSERT_TRUE(data.LoadStyleFile(path.c_str()));
    // The second load adds five more objects. Their names get the (0) suffix, and their references
    // point into the second set, including the second region at the back of the list.
    EXPECT_EQ(data.GetObjects()->size(), 10u);
    auto* knee2 = dynamic_cast<cTracer*>(data.Find("膝(0)"));
    ASSERT_NE(knee2, nullptr);
    auto* shin2 = dynamic_cast<cStick*>(data.Find("すね(0)"));
    ASSERT_NE(shin2, nullptr);
    EXPECT_EQ(shin2->GetTracer1(), knee2);
    EXPECT_EQ(knee2->GetRegion(), data.GetRegions()->back());
}

TEST(KvdStyleFile, EscapesReadBackUnchanged)
{
    kvdtest::TempDir dir;
    // The texts are markup characters, text that already looks like an entity, an entity followed
    // by a bare ampersand, and a line break.
    const char* const texts[] = {"a<b & 'c'", "&lt;", "\"q\" > p", "&amp;&", "a\nb"};
    for (const char* description : texts) {
        cKvdData data;
        kvdtest::setPlainConditions(data, 3);
        data.SetDescription(description);
        const std::string path = dir.file("escape.xml");
        ASSERT_TRUE(data.SaveStyleFile(path.c_str()));
        cKvdData loaded;
        ASSERT_TRUE(loaded.LoadStyleFile(path.c_str()));
        std::string expected = description;
        // The line break is expected back as a blank. Every other character must come back as
        // written.
        for (char& c : expected)
            if (c == '\n')
                c = ' ';
        EXPECT_EQ(std::string(loaded.GetDescription()), expected);
    }
    // The save succeeds without plain conditions, so the escaping can be checked on the raw bytes.
    cKvdData data;
    data.SetDescription("a<b & 'c'");
    ASSERT_TRUE(data.SaveStyleFile(dir.file("one.xml").c_str()));
    // Less-than, ampersand and apostrophes are written as entities. ASCII reads the same in CP932,
    // so the raw bytes can be searched directly.
    EXPECT_NE(readBytes(dir.file("one.xml")).find("<Description>a&lt;b &amp; &apos;c&apos;</Description>"),
              std::string::npos);
    data.SetDescription("&lt;");
    ASSERT_TRUE(data.SaveStyleFile(dir.file("two.xml").c_str()));
    // The ampersand of an entity-like text is escaped itself, so the file keeps the four
    // characters of the original rather than a less-than.
    EXPECT_NE(readBytes(dir.file("two.xml")).find("<Description>&amp;lt;</Description>"), std::string::npos);
}

TEST(KvdStyleFile, IndentationAndEmptyRegionsAndLastFramePositions)
{
    kvdtest::TempDir dir;
    cKvdData data;
    kvdtest::setPlainConditions(data, 20);
    new cKvdRegion(&data); // no shape: left out
    // The only position is at frame 19. It is written under frame 0, the range's start, with frame
    // 19's coordinates.
    auto* tracer = addTracer(data, "t", {{19, 7, 8}});
    auto* stick = new cStick(&data);
    stick->SetTracer1(tracer);
    // The stick has only its first tracer.
    ASSERT_TRUE(stick->Initialize());
    const std::string path = dir.file("plain.xml");
    ASSERT_TRUE(data.SaveStyleFile(path.c_str()));
    std::string text = readBytes(path);
    EXPECT_EQ(text.find("<region>"), std::string::npos);
    EXPECT_NE(text.find("<Position>0, 7.000000, 8.000000</Position>"), std::string::npos);
    // The missing second tracer is written as a UUID of zeros and reads back as null.
    EXPECT_NE(text.find("<Tracer2>00000000-0000-0000-0000-000000000000</Tracer2>"), std::string::npos);

    // Indent every element line; it reads the same.
    std::string indented;
    // Each line, including its LF, gets blanks and a tab in front. The saved text ends in a line
    // end, so every search finds one.
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        indented += "  \t" + text.substr(start, end - start + 1);
        start = end + 1;
    }
    writeBytes(dir.file("indented.xml"), indented);
    cKvdData loaded;
    ASSERT_TRUE(loaded.SetFrameCount(20));
    ASSERT_TRUE(loaded.LoadStyleFile(dir.file("indented.xml").c_str()));
    ASSERT_EQ(loaded.GetObjects()->size(), 2u);
    // The loaded object list keeps creation order, with the tracer first and the stick last.
    auto* copy = dynamic_cast<cStick*>(loaded.GetObjects()->back());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetTracer1(), loaded.GetObjects()->front());
    EXPECT_EQ(copy->GetTracer2(), nullptr);
    // This collects the debug reports of the failing calls below.
    kvdtest::DebugRecorder quiet;
    EXPECT_FALSE(loaded.LoadStyleFile(dir.file("missing.xml").c_str()));
    EXPECT_FALSE(loaded.LoadStyleFile(nullptr));
    EXPECT_FALSE(loaded.SaveStyleFile(nullptr));
}

TEST(KvdStyleFile, FailedWriteKeepsTheOldFile)
{
    kvdtest::TempDir dir;
    kvdtest::DebugRecorder quiet;
    cKvdData data;
    const std::string path = dir.file("locked.xml");
    writeBytes(path, "old");
    // Making the file read-only makes the save fail, and the old bytes must stay.
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    EXPECT_FALSE(data.SaveStyleFile(path.c_str()));
    EXPECT_EQ(readBytes(path), "old");
}

TEST(KvdStyleFile, FixPointWritesItsFixedPositionAlsoWithoutFrames)
{
    kvdtest::TempDir dir;
    cKvdData data;
    // With zero frames a fix point's range is empty, and SetPosition refuses every frame. The
    // properties set the fixed position directly, and Initialize succeeds because a fix point
    // allocates no arrays.
    kvdtest::setPlainConditions(data, 0);
    auto* point = new cFixPoint(&data);
    ASSERT_TRUE(point->Initialize());
    ASSERT_TRUE(point->SetProperty("PositionX", "5.5"));
    ASSERT_TRUE(point->SetProperty("PositionY", "7"));
    const std::string path = dir.file("fix.xml");
    ASSERT_TRUE(data.SaveStyleFile(path.c_str()));
    // The fixed position is written even though no frame holds it.
    EXPECT_NE(readBytes(path).find("<PositionX>5.500000</PositionX>\r\n<PositionY>7.000000</PositionY>"),
              std::string::npos);
}
