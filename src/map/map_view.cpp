/*
 * Keeps a requested box and raster size and derives from them the box and scales that are really
 * shown. `setView` and `setRequestedSize` only store the request; `fitView` must follow before
 * pixel conversions and scales reflect it. The free functions supply the Mercator formulas,
 * contour intervals and the box arithmetic for zooming.
 */
#include "map/map_view.h"

#include "network/geometry.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kPi = 3.141592653589793;
constexpr double kDeg = 180.0 / kPi;
} // namespace

double mercator(double lat) {
    const double s = std::sin(lat / kDeg);
    // Grows without bound towards the poles; 180 is reached at about 85.05 degrees.
    return 0.5 * std::log((1 + s) / (1 - s)) * kDeg;
}

double mercatorInverse(double y) {
    const double e = std::exp(2 * y / kDeg);
    // For a huge ordinate the quotient below would be infinity by infinity, which is NaN; its
    // limit is the pole.
    if (std::isinf(e))
        return 90.0;
    return std::asin((e - 1) / (e + 1)) * kDeg;
}

void MapView::setView(double la0, double la1, double lo0, double lo1) {
    // NaN counts as out of range too.
    auto clampLat = [](double v) { return v >= -85 && v <= 85 ? v : 0.0; };
    auto clampLon = [](double v) { return v >= -180 && v <= 180 ? v : 0.0; };
    la0 = clampLat(la0);
    la1 = clampLat(la1);
    lo0 = clampLon(lo0);
    lo1 = clampLon(lo1);
    // A reversed box would fit to a negative aspect; its corners were merely swapped.
    if (la0 > la1)
        std::swap(la0, la1);
    // After the swap this holds only for equal edges; the extra 0.1 degree prevents a division by
    // zero in the fit.
    if (la0 >= la1)
        la1 += 0.1;
    if (lo0 > lo1)
        std::swap(lo0, lo1);
    if (lo0 >= lo1)
        lo1 += 0.1;
    reqLatMin = la0;
    reqLatMax = la1;
    reqLonMin = lo0;
    reqLonMax = lo1;
}

void MapView::setRequestedSize(int w, int h) {
    requestedWidth = w;
    requestedHeight = h;
}

void contour_steps(float metresPerPixel, int32_t &step, int32_t &indexStep) {
    // The fraction is cut off, so 5.9 metres per pixel still counts as 5 and gives step 4.
    const int f = int(metresPerPixel);
    if (f <= 2)
        step = 2, indexStep = 10;
    else if (f <= 5)
        step = 4, indexStep = 20;
    else if (f <= 15)
        step = 10, indexStep = 50;
    else if (f <= 30)
        step = 20, indexStep = 100;
    else if (f <= 50)
        step = 50, indexStep = 250;
    else
        step = 100, indexStep = 10000;
}

GeoBox MapView::fitView() {
    // A zero or negative raster cannot be fitted; one pixel keeps every division finite.
    const int w0 = std::max(1, requestedWidth), h0 = std::max(1, requestedHeight);
    mercTop = mercator(reqLatMax);
    mercBottom = mercator(reqLatMin);
    // Height over width of the box in Mercator degrees. The box only grows: 50 to 51 by 12 to 14
    // on 1920 x 1080 has g of about 0.79 against 0.56, so the longitudes widen to about 2.8
    // degrees.
    const double g = (mercTop - mercBottom) / (reqLonMax - reqLonMin);
    latMin = reqLatMin;
    latMax = reqLatMax;
    lonMin = reqLonMin;
    lonMax = reqLonMax;
    if (g > double(h0) / w0) {
        const double m = (reqLonMax + reqLonMin) / 2;
        lonMax = (reqLonMax - m) * w0 * g / h0 + m;
        lonMin = m - (m - reqLonMin) * w0 * g / h0;
    } else {
        // Here the box is too flat, so it grows in height around its Mercator middle, and the
        // latitudes are worked back from the new ordinates.
        const double m = (mercTop + mercBottom) / 2;
        mercTop = (mercTop - m) / w0 / g * h0 + m;
        mercBottom = m - (m - mercBottom) / w0 / g * h0;
        latMax = mercatorInverse(mercTop);
        latMin = mercatorInverse(mercBottom);
    }
    const double mid = (latMin + latMax) / 2;
    const double ew = great_circle_km(mid, lonMin, mid, lonMax);
    // Sample scales count 1200 samples to a degree.
    metresPerSampleNS = float(great_circle_km(latMin, lonMin, latMax, lonMin) / (latMax - latMin) * 1000 / 1200);
    metresPerSampleEW = float(ew / (lonMax - lonMin) * 1000 / 1200);
    pixelsPerSampleX = float(w0 / (lonMax - lonMin) / 1200);
    pixelsPerSampleY = float(h0 / (latMax - latMin) / 1200);
    metresPerPixel = float(ew * 1000 / w0);
    // A box spanning half the globe has a great-circle width of 0; keep scales usable.
    if (!(metresPerPixel > 0))
        metresPerPixel = float((lonMax - lonMin) * 111130.0 * std::cos(mid / kDeg) / w0);
    if (!(metresPerPixel > 0))
        metresPerPixel = 1;
    contour_steps(metresPerPixel, contourStep, indexContourStep);
    width = w0;
    height = h0;
    return box();
}

double MapView::lineScale() const {
    // 40 metres per pixel give 1, 10 give 2 and 160 give 0.5.
    return std::sqrt(40.0 / metresPerPixel);
}

bool MapView::boxInView(float wLatMin, float wLatMax, float wLonMin, float wLonMax) const {
    // Boxes that merely touch count as in view, whereas `pointInView` excludes the edges.
    return wLatMin <= latMax && wLatMax >= latMin && wLonMin <= lonMax && wLonMax >= lonMin;
}

GeoBox zoom_pan_box(const GeoBox &b, double factor, double dx, double dy) {
    // Pans count in old spans, before the zoom: latitudes 50 to 51 with factor 0.5 and dy 0.5
    // become 50.75 to 51.25.
    const double cLat = (b.latMin + b.latMax) / 2 + (b.latMax - b.latMin) * dy;
    const double hLat = (b.latMax - b.latMin) / 2 * factor;
    const double cLon = (b.lonMin + b.lonMax) / 2 + (b.lonMax - b.lonMin) * dx;
    const double hLon = (b.lonMax - b.lonMin) / 2 * factor;
    return {cLat - hLat, cLat + hLat, cLon - hLon, cLon + hLon};
}
