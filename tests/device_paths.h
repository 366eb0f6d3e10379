// Device paths the canvas tests draw, built in code.
#pragma once

#include "platform/gdi/drawing.h"

namespace glyphmill::test {

/// The closed rectangle from (l, t) to (r, b), corners clockwise on a y-down page.
inline DevicePath Box(double l, double t, double r, double b)
{
    DevicePath p;
    p.MoveTo({ l, t });
    p.LineTo({ r, t });
    p.LineTo({ r, b });
    p.LineTo({ l, b });
    p.Close();
    return p;
}

} // namespace glyphmill::test
