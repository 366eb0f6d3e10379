/*
 * Checks how a device context turns logical coordinates into device ones. Most cases are built as
 * a small metafile, whose header supplies the reference device and whose records are then applied
 * in order to a `DcMapping` before one point is mapped. The last two tests drive the class
 * directly, for isotropic scaling and for the limit on saved states.
 */
#include "platform/gdi/dc_mapping.h"
#include "platform/render/metafile.h"
#include "tests/emf_builder.h"

#include <gtest/gtest.h>

using namespace glyphmill;
using glyphmill::test::EmfBuilder;

namespace {

// Plays the mapping records of `emf` and returns where logical (x, y) lands.
PointD device_after(const EmfBuilder& emf, double x, double y)
{
    TMetafile metafile;
    metafile.LoadFromBytes(emf.bytes());
    // Built from the header because the metric modes need the device's pixels per millimetre.
    DcMapping dc(metafile.Header());
    for (const auto& record : metafile.Records())
        dc.ApplyMappingRecord(record);
    return dc.LogicalToDevice(x, y);
}

} // namespace

TEST(DcMapping, MapsThroughWindowViewportAndWorld)
{
    struct Case {
        std::function<void(EmfBuilder&)> records;
        double x, y, device_x, device_y;
        const char* why;
    };
    // Two results worked out: in MM_LOMETRIC 100 units are 10 mm, at 3.2 pixels each 32, negative
    // as y points up. For the left multiply x = 0 is first moved to 5 and then doubled to 10,
    // while the right multiply doubles 0 and then adds 5.
    const Case cases[] = {
        { [](EmfBuilder&) {}, 12, 34, 12, 34, "MM_TEXT is the identity" },
        { [](EmfBuilder& e) { e.window_org(100, 50); }, 100, 50, 0, 0, "window origin moves the picture" },
        { [](EmfBuilder& e) { e.window_ext(1000, 1000).viewport_ext(10, 10); }, 500, 500, 500, 500,
            "extents are ignored in MM_TEXT" },
        { [](EmfBuilder& e) { e.map_mode(8).window_ext(26370, 18960).viewport_ext(1000, 719); }, 26370, 18960, 1000,
            719, "anisotropic 0.01 mm window over a pixel viewport" },
        { [](EmfBuilder& e) { e.map_mode(8).window_ext(1440, 1440).viewport_ext(96, -96).viewport_org(0, 500); },
            1440, 1440, 96, 404, "anisotropic with y upward" },
        { [](EmfBuilder& e) { e.map_mode(2); }, 100, 100, 32, -32, "MM_LOMETRIC: 0.1 mm, y up" },
        { [](EmfBuilder& e) { e.world_transform(0.5f, 0, 0, 0.5f, 10, 20); }, 100, 100, 60, 70,
            "world transform before the page transform" },
        { [](EmfBuilder& e) { e.world_transform(2, 0, 0, 2, 0, 0).modify_world_transform(1, 0, 0, 1, 5, 0, 2); }, 0, 0,
            10, 0, "left multiply applies the new transform first" },
        { [](EmfBuilder& e) { e.world_transform(2, 0, 0, 2, 0, 0).modify_world_transform(1, 0, 0, 1, 5, 0, 3); }, 0, 0,
            5, 0, "right multiply applies it last" },
        { [](EmfBuilder& e) { e.world_transform(2, 0, 0, 2, 0, 0).modify_world_transform(0, 0, 0, 0, 0, 0, 1); }, 7, 7,
            7, 7, "identity mode resets" },
        { [](EmfBuilder& e) { e.world_transform(0, 0, 0, 0, 5, 5); }, 7, 7, 7, 7,
            "a transform without inverse is refused" },
        { [](EmfBuilder& e) { e.save_dc().window_org(100, 0).restore_dc(-1); }, 1, 1, 1, 1, "RestoreDC(-1) undoes" },
        { [](EmfBuilder& e) { e.save_dc().window_org(100, 0).save_dc().window_org(200, 0).restore_dc(1); }, 0, 0, 0, 0,
            "RestoreDC(1) goes back to the first save" },
        { [](EmfBuilder& e) { e.window_org(100, 0).restore_dc(-5); }, 100, 0, 0, 0,
            "RestoreDC past the stack is ignored" },
    };
    for (const auto& c : cases) {
        EmfBuilder emf;
        // 320 x 240 mm over 1024 x 768 pixels: 3.2 pixels per mm.
        emf.header(32000, 24000, 1024, 768, 320, 240);
        // The case's records go between header and end, the order in which they are played.
        c.records(emf);
        emf.eof();
        PointD p = device_after(emf, c.x, c.y);
        EXPECT_NEAR(p.x, c.device_x, 1e-6) << c.why;
        EXPECT_NEAR(p.y, c.device_y, 1e-6) << c.why;
    }
}

TEST(DcMapping, IsotropicKeepsUnitsSquare)
{
    DcMapping dc(1000, 1000, 100, 100);
    // The mode comes first, since extents set in MM_TEXT are ignored.
    dc.SetMapMode(MM_ISOTROPIC);
    dc.SetWindowExt(100, 100);
    // The extents ask for 8 pixels per unit across and 4 down. Isotropic mode takes the smaller
    // for both, so 100 units become 400 pixels each way.
    dc.SetViewportExt(800, 400);
    PointD p = dc.LogicalToDevice(100, 100);
    EXPECT_NEAR(p.x, 400, 1e-6);
    EXPECT_NEAR(p.y, 400, 1e-6);
}

TEST(DcMapping, DeepSaveNestingIsBounded)
{
    DcMapping dc(100, 100, 10, 10);
    // Ten saves more than the limit. The surplus must not raise the depth.
    for (std::size_t i = 0; i < DcMapping::MaxSaveDepth + 10; ++i)
        dc.SaveDC();
    EXPECT_EQ(dc.SaveDepth(), DcMapping::MaxSaveDepth);
}
