/*
 * Checks how a mapping turns logical coordinates into device ones through the world transform, the
 * window and the viewport, and what saving and restoring do to it. Some tests play a built
 * metafile through ApplyMappingRecord, others call the setters directly. The last two guard
 * agreements inside the class: the kept transform against one worked out afresh, and the published
 * list of record types against the types actually read.
 */
#include "platform/gdi/dc_mapping.h"
#include "platform/render/metafile.h"
#include "tests/emf_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

using namespace glyphmill;
using glyphmill::test::EmfBuilder;

namespace {

// Plays the mapping records of `emf` and returns where logical (x, y) lands.
PointD device_after(const EmfBuilder& emf, double x, double y)
{
    TMetafile metafile;
    metafile.LoadFromBytes(emf.bytes());
    // The mapping takes the device's size in pixels and millimetres from the header, which the
    // metric modes need for their scale.
    DcMapping dc(metafile.Header());
    // Every record is offered, the header and the end record too; the result is ignored because a
    // record without a part in the mapping simply changes nothing.
    for (const auto& record : metafile.Records())
        dc.ApplyMappingRecord(record);
    return dc.LogicalToDevice(x, y);
}

} // namespace

TEST(DcMapping, MapsThroughWindowViewportAndWorld)
{
    // The records stand between header and end record; x and y are logical, and device_x and
    // device_y are where they must land.
    struct Case {
        std::function<void(EmfBuilder&)> records;
        double x, y, device_x, device_y;
        const char* why;
    };
    // Some of the sums: in MM_LOMETRIC 100 units are 10 mm, at 3.2 pixels per mm 32 pixels, with y
    // negated. With y upward, 1440 * -96 / 1440 + 500 is 404. For the multiplied transforms, the
    // point 0 moved by 5 and then doubled is 10, but doubled and then moved it is 5.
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
    // The mode comes first, because extents are ignored in MM_TEXT.
    dc.SetMapMode(MM_ISOTROPIC);
    dc.SetWindowExt(100, 100);
    dc.SetViewportExt(800, 400);
    // The viewport allows 8 pixels per unit across and 4 down. Isotropic mode takes the smaller
    // for both axes, so 100 lands on 400 each way.
    PointD p = dc.LogicalToDevice(100, 100);
    EXPECT_NEAR(p.x, 400, 1e-6);
    EXPECT_NEAR(p.y, 400, 1e-6);
}

TEST(DcMapping, DeepSaveNestingIsBounded)
{
    DcMapping dc(100, 100, 10, 10);
    for (std::size_t i = 0; i < DcMapping::MaxSaveDepth + 10; ++i)
        dc.SaveDC();
    // The ten saves past the limit must not raise the depth.
    EXPECT_EQ(dc.SaveDepth(), DcMapping::MaxSaveDepth);
}

TEST(DcMapping, TheTransformFollowsEveryChangeWhileItIsAskedForBetween)
{
    // The transform is kept between changes: asked for after every step, it must be
    // what a mapping that made the same steps and is asked only once gives.
    const std::function<void(DcMapping&)> steps[] = {
        [](DcMapping& dc) { dc.SetMapMode(MM_ANISOTROPIC); },
        [](DcMapping& dc) { dc.SetWindowExt(2000, 1000); },
        [](DcMapping& dc) { dc.SetViewportExt(500, -400); },
        [](DcMapping& dc) { dc.SetWindowOrg(10, 20); },
        [](DcMapping& dc) { dc.SetViewportOrg(-5, 7); },
        [](DcMapping& dc) { dc.SaveDC(); },
        [](DcMapping& dc) { dc.OffsetWindowOrg(3, -4); },
        [](DcMapping& dc) { dc.OffsetViewportOrg(-6, 8); },
        [](DcMapping& dc) { dc.ScaleWindowExt(3, 2, 1, 4); },
        [](DcMapping& dc) { dc.ScaleViewportExt(2, 1, 5, 3); },
        [](DcMapping& dc) { dc.SetWorldTransform({ 0.5, 0.25, -0.25, 2, 30, 40 }); },
        [](DcMapping& dc) { dc.ModifyWorldTransform({ 1, 0, 0, 1, 5, 6 }, MWT_LEFTMULTIPLY); },
        [](DcMapping& dc) { dc.ModifyWorldTransform({ 2, 0, 0, 3, 0, 0 }, MWT_RIGHTMULTIPLY); },
        [](DcMapping& dc) { dc.RestoreDC(-1); },
        [](DcMapping& dc) { dc.ModifyWorldTransform({}, MWT_IDENTITY); },
        [](DcMapping& dc) { dc.SetMapMode(MM_ISOTROPIC); },
        [](DcMapping& dc) { dc.SetViewportExt(300, 900); },
        [](DcMapping& dc) { dc.SetMapMode(MM_TWIPS); },
        [](DcMapping& dc) { dc.SetMapMode(MM_TEXT); },
    };
    // Lives through all steps and is queried after each, so a change that failed to drop the kept
    // transform would show at once.
    DcMapping asked(1024, 768, 320, 240);
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        steps[i](asked);
        DcMapping fresh(1024, 768, 320, 240);
        // Replays every step so far, from the start, since save and restore depend on what came
        // before.
        for (std::size_t j = 0; j <= i; ++j)
            steps[j](fresh);
        // Exact equality is right even for doubles: both mappings did the same arithmetic in the
        // same order. Asking here also fills the kept transform before the next step.
        EXPECT_EQ(asked.LogicalToDeviceTransform(), fresh.LogicalToDeviceTransform()) << "after step " << i;
        const PointD a = asked.LogicalToDevice(123, -45);
        const PointD f = fresh.LogicalToDevice(123, -45);
        EXPECT_EQ(a.x, f.x) << "after step " << i;
        EXPECT_EQ(a.y, f.y) << "after step " << i;
    }
}

TEST(DcMapping, TheTypesItSaysItReadsAreTheOnesItReads)
{
    // Walks that skip what no reader takes go by MappingRecordTypes: a record type the
    // mapping reads but the list leaves out would be passed over without a word.
    for (std::uint32_t type = 1; type < 128; ++type) {
        // An 8-byte head and 48 zero bytes, 56 in all: a multiple of 4, and small enough that the
        // size, like the type, fits in the low byte of its field.
        std::vector<std::uint8_t> bytes(8 + 48, 0);
        bytes[0] = static_cast<std::uint8_t>(type);
        bytes[4] = static_cast<std::uint8_t>(bytes.size());
        // A world transform of identity and a restore of the last save, so that every
        // record the mapping takes is a sound one.
        if (type == static_cast<std::uint32_t>(RecordType::EMR_SETWORLDTRANSFORM)
            || type == static_cast<std::uint32_t>(RecordType::EMR_MODIFYWORLDTRANSFORM)) {
            const float one = 1.0f;
            // The matrix starts at byte 8 with four bytes per entry, so bytes 8 and 20 hold its
            // two diagonal entries, 1 each. Byte 32 follows the six entries and is the mode of the
            // modify record, 1 for identity.
            std::memcpy(&bytes[8], &one, 4);
            std::memcpy(&bytes[20], &one, 4);
            bytes[32] = 1;
        }
        // Four FF bytes are -1 as a 32-bit integer.
        if (type == static_cast<std::uint32_t>(RecordType::EMR_RESTOREDC))
            bytes[8] = 0xFF, bytes[9] = 0xFF, bytes[10] = 0xFF, bytes[11] = 0xFF;
        // A new mapping for each type, so no record can act on what an earlier one left.
        DcMapping dc(1024, 768, 320, 240);
        // Fails both ways: for a type that is read but not listed, and for one that is listed but
        // not read.
        EXPECT_EQ(dc.ApplyMappingRecord(EmfRecord(bytes)), DcMapping::MappingRecordTypes.Contains(type))
            << "record type " << type;
    }
}
